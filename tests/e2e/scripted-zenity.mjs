// A scripted zenity first on PATH for the program under test: each start is one numbered call
// that records its arguments and prints the answer the test set (or answers like a cancel).
//
//   const zenity = scriptedZenity(folder);
//   zenity.choose(1, ['/path/a.step']);           // the first dialog chooses this file
//   startProgram([], { env: zenity.env });
//   zenity.args(1)                                 // → ['--file-selection', ...]
//   zenity.chooseNext(['/path/b.glb'])            // every later call without its own answer
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const SCRIPT = (dir) => `#!/bin/sh
d='${dir}'
n=1
while ! mkdir "$d/call.$n" 2>/dev/null; do n=$((n+1)); [ $n -lt 1000 ] || exit 9; done
for a in "$@"; do printf '%s\\0' "$a"; done > "$d/call.$n/args"
if [ -e "$d/answer.$n" ]; then cat "$d/answer.$n"; exit $(cat "$d/status.$n"); fi
if [ -e "$d/answer" ]; then cat "$d/answer"; exit 0; fi
exit 1
`;

export function scriptedZenity(folder) {
  const bin = path.join(folder, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, 'zenity'), SCRIPT(folder));
  chmodSync(path.join(bin, 'zenity'), 0o755);
  return {
    // The program's environment: this zenity and a display for it.
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, DISPLAY: ':99' },
    // Call `call` (from 1) chooses `paths`, as zenity prints them.
    choose(call, paths) {
      writeFileSync(path.join(folder, `answer.${call}`), `${paths.join('//')}\n`);
      writeFileSync(path.join(folder, `status.${call}`), '0');
    },
    // Every call without an answer of its own chooses `paths`; with none, such calls cancel.
    chooseNext(paths) {
      const file = path.join(folder, 'answer');
      if (paths) writeFileSync(file, `${paths.join('//')}\n`);
      else rmSync(file, { force: true });
    },
    // How many calls there have been.
    calls() {
      let n = 0;
      while (existsSync(path.join(folder, `call.${n + 1}`))) n += 1;
      return n;
    },
    // The arguments of call `call` (from 1); none before it has happened.
    args(call) {
      const file = path.join(folder, `call.${call}`, 'args');
      return existsSync(file) ? readFileSync(file, 'utf8').split('\0').slice(0, -1) : [];
    },
  };
}
