// Hooks for the kernel's tests only: they live with the tests and are linked into nothing else.
#pragma once

namespace tessora::geometry::test_hooks {

// Empties every run-once switch cell (the master cell, the switch cells and the site lists), so
// one test process can try several environments. Not safe while other threads consult switches.
void reset_switch_cells();

// Closes the projection audit file and empties its cell.
void reset_audit_file();

// Zeroes the process-wide profile tables.
void reset_profile_tables();

}  // namespace tessora::geometry::test_hooks
