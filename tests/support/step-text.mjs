// A whole STEP text around the given header and data lines, for tests that write small models.
export function stepText(headerLines, dataLines) {
  return [
    'ISO-10303-21;',
    'HEADER;',
    ...headerLines,
    'ENDSEC;',
    'DATA;',
    ...dataLines,
    'ENDSEC;',
    'END-ISO-10303-21;',
    '',
  ].join('\n');
}
