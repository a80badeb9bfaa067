#!/usr/bin/env python3
"""The source check against fixtures whose lines say what it must report (`expect: RULE`)."""

import dataclasses
import pathlib
import re
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_sources as cs  # noqa: E402

FIXTURES = HERE / "fixtures"


def rules_with(allow: dict[str, str]) -> tuple[cs.Rule, ...]:
    return tuple(dataclasses.replace(r, allow=allow.get(r.id, "")) for r in cs.RULES)


def expected() -> set[tuple[str, int, str]]:
    out = set()
    for p in cs.sources(FIXTURES):
        for n, text in enumerate(p.read_text().splitlines(), start=1):
            for m in re.finditer(r"expect: ([\w-]+)", text):
                out.add((p.relative_to(FIXTURES).as_posix(), n, m.group(1)))
    return out


class SourceCheck(unittest.TestCase):
    def test_reports_exactly_the_marked_lines(self):
        # Split calls, aliases, literals and comments, doors and an allowed file at once: a
        # missed call and a false alarm both show as a difference of the two sets.
        got = {(f.path, f.line, f.rule)
               for f in cs.scan(FIXTURES, rules_with({"file-write": "src/app_cache.cpp: own"}))}
        want = expected()
        self.assertEqual(sorted(got - want), [], "reported but not marked")
        self.assertEqual(sorted(want - got), [], "marked but not reported")

    def test_an_allow_line_for_a_file_without_such_a_call_is_a_finding(self):
        found = cs.scan(FIXTURES, rules_with({
            "file-write": "src/app_cache.cpp: own\nsrc/threads.cpp: writes nothing",
            "thread-start": "src/gone.cpp: removed long ago"}))
        stale = {(f.rule, f.path) for f in found if f.line == 0}
        self.assertEqual(stale, {("file-write", "src/threads.cpp"),
                                 ("thread-start", "src/gone.cpp")})

    def test_an_allow_line_needs_its_reason(self):
        for line in ("src/a.cpp", "src/a.cpp:", "src/a.cpp:   "):
            with self.subTest(line=line), self.assertRaises(ValueError):
                cs.scan(FIXTURES, rules_with({"file-write": line}))

    def test_command_line_fails_on_a_finding_and_names_file_line_and_door(self):
        script = str(HERE / "check_sources.py")
        run = subprocess.run([sys.executable, script, "--root", str(FIXTURES)],
                             capture_output=True, text=True, check=False)
        self.assertEqual(run.returncode, 1, run.stderr)
        lines = run.stdout.splitlines()
        self.assertIn("src/writes.cpp:10: [file-write] ::rename: a call that creates, truncates, "
                      "renames or removes a file outside its door; write a user's file through "
                      "src/brookvault/staged_file, user_file or access_copy, and the "
                      "application's own files through src/private_files", lines)
        self.assertTrue(any(x.startswith("src/threads.cpp:19: [thread-start] std::jthread a(...)")
                            and "src/platform/runtime/thread_guard" in x for x in lines), lines)
        listed = subprocess.run([sys.executable, script, "--root", str(FIXTURES), "--list"],
                                capture_output=True, text=True, check=False)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout, run.stdout)

    def test_a_tree_without_src_is_an_error(self):
        run = subprocess.run([sys.executable, str(HERE / "check_sources.py"), "--root",
                              str(FIXTURES / "src")], capture_output=True, text=True, check=False)
        self.assertEqual(run.returncode, 2)
        self.assertIn("no src/ folder", run.stderr)


if __name__ == "__main__":
    unittest.main()
