// Numbers that JSON.parse changes, each with what it would show instead. Tests put them through
// every display of outside JSON: each must come out exactly as written.
export const AS_WRITTEN_NUMBERS: [written: string, parsed: string][] = [
  ["12345678901234567890", "12345678901234567000"],
  ["1.10", "1.1"],
  ["-0", "0"],
  ["1e400", "null"],
  ["-1.5E-7", "-1.5e-7"],
  ["0.1e1", "1"],
  ["1234567890123456789012345678901234567890", "1.2345678901234568e+39"],
];
