#!/usr/bin/env python3
"""Fails when a source calls, outside its door, a primitive that only one module may call.

Each rule names what it forbids, the files that are its door, an allow-list of `path: reason`
lines and the door to name in its message. The scanner reads src/**/*.{cpp,hpp,h} under the root
(the repository, or a folder of fixtures), with comments, string and character literals (raw
ones too) and #include lines taken out, so a call split over lines counts and a name in a
comment or a string does not.

  check_sources.py [--root DIR] [--list]

--list prints the findings and exits 0; without it any finding exits 1.
"""

from __future__ import annotations

import argparse
import dataclasses
import fnmatch
import pathlib
import re
import sys
from typing import Callable, Iterator

# --- tokens ---------------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Token:
    kind: str  # "id", "str", "num", "op"
    text: str  # for "str": the literal's contents
    line: int


_PUNCT3 = ("<<=", ">>=", "...", "->*")
_PUNCT2 = ("::", "->", "&&", "||", "<<", ">>", "<=", ">=", "==", "!=", "+=", "-=", "*=", "/=",
           "%=", "&=", "|=", "^=", "++", "--", ".*")
_PUNCT = re.compile("|".join(re.escape(p) for p in _PUNCT3 + _PUNCT2) + r"|.", re.S)
_SPACE = re.compile(r"[ \t\r\f\v]+")
_ID = re.compile(r"[A-Za-z_$][A-Za-z0-9_$]*")
_NUM = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z]|[0-9A-Za-z_.])*")
_RAW_OPEN = re.compile(r'(?:u8|u|U|L)?R"([^ ()\\\t\v\f\n]{0,16})\(')
_PLAIN_OPEN = re.compile(r"(?:u8|u|U|L)?(['\"])")
_SKIPPED_DIRECTIVES = {"include", "include_next", "import", "pragma", "error", "warning", "line",
                       "ident"}


def _skip_line(text: str, i: int, line: int) -> tuple[int, int]:
    """Index of the end of the line at i (continued lines included) and the line count then."""
    n = len(text)
    while i < n and text[i] != "\n":
        if text[i] == "\\" and text.startswith("\n", i + 1):
            line += 1
            i += 1
        i += 1
    return i, line


def tokenize(text: str) -> list[Token]:
    """C++ tokens with their lines; comments and skipped directives are dropped."""
    out: list[Token] = []
    i, n, line = 0, len(text), 1
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i = _SPACE.match(text, i).end()
            continue
        if c == "\\" and text.startswith("\n", i + 1):
            line += 1
            i += 2
            continue
        if text.startswith("//", i):
            i, line = _skip_line(text, i, line)
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        if c == "#" and at_line_start:
            m = re.compile(r"#\s*([A-Za-z_]+)").match(text, i)
            if m and m.group(1) in _SKIPPED_DIRECTIVES:
                i, line = _skip_line(text, i, line)
                continue
        at_line_start = False
        m = _RAW_OPEN.match(text, i)
        if m:
            close = ")" + m.group(1) + '"'
            end = text.find(close, m.end())
            end = n if end < 0 else end
            out.append(Token("str", text[m.end():end], line))
            line += text.count("\n", i, end)
            i = end + len(close)
            continue
        m = _PLAIN_OPEN.match(text, i)
        if m:
            quote = m.group(1)
            j = m.end()
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(Token("str", text[m.end():j], line))
            i = j + 1
            continue
        m = _ID.match(text, i)
        if m:
            out.append(Token("id", m.group(0), line))
            i = m.end()
            continue
        m = _NUM.match(text, i)
        if m:
            out.append(Token("num", m.group(0), line))
            i = m.end()
            continue
        m = _PUNCT.match(text, i)
        out.append(Token("op", m.group(0), line))
        i = m.end()
    return out


# --- helpers over tokens ---------------------------------------------------------------------

_OPEN = {"(": ")", "[": "]", "{": "}"}
_KEYWORDS_BEFORE_CALL = {"return", "co_return", "co_yield", "co_await", "throw", "else", "do",
                         "case", "and", "or", "not", "sizeof", "decltype", "noexcept", "new",
                         "delete", "if", "while", "for", "switch"}


def closing(toks: list[Token], i: int) -> int:
    """Index of the bracket that closes toks[i] (or len(toks))."""
    depth = 0
    for j in range(i, len(toks)):
        t = toks[j]
        if t.kind != "op":
            continue
        if t.text in _OPEN:
            depth += 1
        elif t.text in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                return j
    return len(toks)


def arguments(toks: list[Token], i: int) -> list[list[Token]]:
    """The top-level arguments of the bracket opened at toks[i]; [] when there are none."""
    end = closing(toks, i)
    args: list[list[Token]] = []
    cur: list[Token] = []
    depth = 0
    for t in toks[i + 1:end]:
        if t.kind == "op" and t.text in _OPEN:
            depth += 1
        elif t.kind == "op" and t.text in (")", "]", "}"):
            depth -= 1
        if depth == 0 and t.kind == "op" and t.text == ",":
            args.append(cur)
            cur = []
        else:
            cur.append(t)
    if cur or args:
        args.append(cur)
    return args


def is_op(toks: list[Token], i: int, text: str) -> bool:
    return 0 <= i < len(toks) and toks[i].kind == "op" and toks[i].text == text


def is_id(toks: list[Token], i: int, text: str | None = None) -> bool:
    return 0 <= i < len(toks) and toks[i].kind == "id" and (text is None or toks[i].text == text)


def qualifier(toks: list[Token], i: int) -> tuple[list[str], int]:
    """The names qualifying toks[i] (`a::b::name` gives ["a", "b"]; `::name` gives [""]) and
    the index of the first token of the qualified name."""
    names: list[str] = []
    j = i
    while is_op(toks, j - 1, "::"):
        if is_id(toks, j - 2):
            names.insert(0, toks[j - 2].text)
            j -= 2
        else:
            names.insert(0, "")
            j -= 1
            break
    return names, j


def is_call_site(toks: list[Token], start: int) -> bool:
    """Whether a name starting at `start` and followed by `(` is called, rather than declared or
    some object's member: after `.`/`->` it is a member; after a type it is a declaration."""
    if start == 0:
        return True
    prev = toks[start - 1]
    if prev.kind == "op" and prev.text in (".", "->", "~"):
        return False
    if prev.kind == "id":
        return prev.text in _KEYWORDS_BEFORE_CALL
    if prev.kind == "op" and prev.text == ">":
        return False
    if prev.kind == "op" and prev.text in ("*", "&") and start > 1 and (
            toks[start - 2].kind == "id" or is_op(toks, start - 2, ">")):
        return toks[start - 2].text in _KEYWORDS_BEFORE_CALL
    return True


def names_in(toks: list[Token]) -> set[str]:
    return {t.text for t in toks if t.kind == "id"}


def plain(qual: list[str]) -> list[str]:
    return [q for q in qual if q]


# --- findings ----------------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Hit:
    line: int
    what: str


@dataclasses.dataclass(frozen=True)
class Finding:
    rule: str
    path: str
    line: int
    text: str

    def __str__(self) -> str:
        return f"{self.path}:{self.line}: [{self.rule}] {self.text}"


@dataclasses.dataclass(frozen=True)
class Context:
    fs_aliases: frozenset[str]  # names that stand for std::filesystem
    thread_types: frozenset[str]  # aliases of std::thread / std::jthread


@dataclasses.dataclass(frozen=True)
class Source:
    path: str  # relative to the root, with "/"
    toks: list[Token]
    # Names declared with a thread type, and containers of threads, in this file or in its
    # header of the same stem (where members are declared).
    thread_names: frozenset[str] = frozenset()
    thread_containers: frozenset[str] = frozenset()


@dataclasses.dataclass(frozen=True)
class Rule:
    id: str
    forbids: str
    doors: tuple[str, ...]  # globs relative to the root
    use_instead: str
    allow: str  # `path: reason` lines
    find: Callable[[Source, Context], Iterator[Hit]]

    def allowed(self) -> dict[str, str]:
        out: dict[str, str] = {}
        for raw in self.allow.splitlines():
            raw = raw.strip()
            if not raw or raw.startswith("#"):
                continue
            path, sep, reason = raw.partition(":")
            if not sep or not reason.strip():
                raise ValueError(f"allow-list line of rule {self.id} has no reason: {raw!r}")
            out[path.strip()] = reason.strip()
        return out

    def is_door(self, path: str) -> bool:
        return any(fnmatch.fnmatchcase(path, d) for d in self.doors)


# --- rule: file writes -------------------------------------------------------------------------

# C calls, with the number of arguments the file primitive takes (None: any). The count keeps
# a module's own `remove(db, id)` and the algorithm `std::remove(first, last, v)` apart from
# C's `remove(path)`.
_C_FILE_CALLS: dict[str, int | None] = {
    "creat": None, "rename": 2, "renameat": 4, "renameat2": 5, "unlink": 1, "unlinkat": 3,
    "link": 2, "linkat": 5, "symlink": 2, "symlinkat": 3, "truncate": 2, "ftruncate": 2,
    "truncate64": 2, "ftruncate64": 2, "remove": 1, "mkstemp": 1, "mkostemp": 2, "mkstemps": 2,
    "mkostemps": 3,
}
_OPEN_CALLS = {"open", "openat", "open64", "openat64"}
_CREATE_FLAGS = {"O_CREAT", "O_TRUNC", "O_TMPFILE"}
_FS_CALLS = {"rename", "remove", "remove_all", "copy", "copy_file", "resize_file",
             "create_symlink", "create_directory_symlink", "create_hard_link"}
_FOPEN_MODE_AT = {"fopen": 1, "fopen64": 1, "fdopen": 1, "freopen": 1}
_OFSTREAM_TYPES = {"ofstream", "wofstream", "basic_ofstream"}
_FSTREAM_TYPES = {"fstream", "wfstream", "basic_fstream"}
_OUT_MODES = {"out", "trunc", "app"}


def _std_or_global(qual: list[str]) -> bool:
    return plain(qual) in ([], ["std"])


def _is_filesystem(qual: list[str], ctx: Context) -> bool:
    q = plain(qual)
    return q in (["std", "filesystem"], ["std", "experimental", "filesystem"]) or (
        len(q) == 1 and q[0] in ctx.fs_aliases)


def find_file_writes(src: Source, ctx: Context) -> Iterator[Hit]:
    toks = src.toks
    in_open_args: set[int] = set()
    for i, t in enumerate(toks):
        if t.kind != "id":
            continue
        qual, start = qualifier(toks, i)
        calls = is_op(toks, i + 1, "(")
        name = t.text
        shown = "::".join(qual + [name])
        if calls and name in _OPEN_CALLS and _std_or_global(qual) and is_call_site(toks, start):
            end = closing(toks, i + 1)
            in_open_args.update(range(i + 1, end))
            flags = sorted(names_in(toks[i + 1:end]) & _CREATE_FLAGS)
            if flags:
                yield Hit(t.line, f"{shown} with {'|'.join(flags)}")
        elif name in _CREATE_FLAGS and i not in in_open_args:
            yield Hit(t.line, f"{name}, a flag that creates or truncates a file")
        elif calls and name in _FS_CALLS and _is_filesystem(qual, ctx):
            yield Hit(t.line, shown)
        elif calls and name in _C_FILE_CALLS and _std_or_global(qual) and \
                is_call_site(toks, start):
            want = _C_FILE_CALLS[name]
            if want is None or len(arguments(toks, i + 1)) == want:
                yield Hit(t.line, shown)
        elif calls and name in _FOPEN_MODE_AT and _std_or_global(qual) and \
                is_call_site(toks, start):
            args = arguments(toks, i + 1)
            at = _FOPEN_MODE_AT[name]
            mode = args[at] if len(args) > at else []
            if len(mode) == 1 and mode[0].kind == "str":
                if any(ch in mode[0].text for ch in "wa+"):
                    yield Hit(t.line, f'{shown} with mode "{mode[0].text}"')
            else:
                yield Hit(t.line, f"{shown} with a mode that is not a literal")
        elif name in _OFSTREAM_TYPES and _std_or_global(qual):
            yield Hit(t.line, shown)
        elif name in _FSTREAM_TYPES and _std_or_global(qual):
            yield from _output_fstream(toks, i, shown)


def _skip_angle(toks: list[Token], j: int) -> int:
    depth = 0
    for k in range(j, len(toks)):
        if is_op(toks, k, "<"):
            depth += 1
        elif is_op(toks, k, ">"):
            depth -= 1
        elif is_op(toks, k, ">>"):
            depth -= 2
        if depth <= 0:
            return k + 1
    return len(toks)


def _output_fstream(toks: list[Token], i: int, shown: str) -> Iterator[Hit]:
    """An fstream that is or may be opened for output: a mode naming out/trunc/app, or none
    at all (the default is in|out)."""
    j = i + 1
    if is_op(toks, j, "<"):
        j = _skip_angle(toks, j)
    if j >= len(toks) or toks[j].kind == "op" and toks[j].text in ("&", "&&", "*", "::", ">",
                                                                   ",", ")"):
        return  # a reference, a pointer, a nested name or a template argument: nothing opens
    var = toks[j].text if is_id(toks, j) else None
    end = j
    while end < len(toks) and not is_op(toks, end, ";"):
        if toks[end].kind == "op" and toks[end].text in _OPEN:
            end = closing(toks, end)
        end += 1
    modes = names_in(toks[j:end])
    opened = any(toks[k].kind == "op" and toks[k].text in ("(", "{") for k in range(j, end))
    if opened and "in" in modes and not modes & _OUT_MODES:
        return
    if not opened and var:
        # Opened later: judge its first `var.open(...)`.
        for k in range(end, len(toks) - 3):
            if is_id(toks, k, var) and is_op(toks, k + 1, ".") and is_id(toks, k + 2, "open"):
                names = names_in(toks[k + 3:closing(toks, k + 3)])
                if "in" in names and not names & _OUT_MODES:
                    return
                break
    yield Hit(toks[i].line, f"{shown} opened for output")


# --- rule: thread starts -----------------------------------------------------------------------

_THREAD_TYPES = {"thread", "jthread"}
# Calls whose result, passed to a thread's constructor, is still the body to run.
_MAKERS = {"make_unique", "make_shared", "make_optional", "allocate_shared"}
_BODY_MAKERS = {"ref", "cref", "bind", "bind_front", "bind_back"}


def _is_thread_type(toks: list[Token], i: int, ctx: Context) -> bool:
    t = toks[i]
    if t.kind != "id":
        return False
    qual, _ = qualifier(toks, i)
    if t.text in _THREAD_TYPES and plain(qual) == ["std"]:
        return True
    return not qual and t.text in ctx.thread_types


def _starts(args: list[list[Token]]) -> bool:
    """Whether a thread's constructor arguments start it: anything but nothing, a moved thread,
    or one call whose result is taken whole (a factory that answers a started thread, such as
    the guard's)."""
    if not args or args == [[]]:
        return False
    if len(args) > 1:
        return True
    a = args[0]
    k = 0
    while is_id(a, k) and is_op(a, k + 1, "::"):
        k += 2
    if is_id(a, k) and is_op(a, k + 1, "(") and closing(a, k + 1) == len(a) - 1:
        return a[k].text in _BODY_MAKERS
    return True


def _declares_parameters(args: list[list[Token]]) -> bool:
    """Whether bracket contents read as parameters (`int n`, `const F& f`), not arguments."""
    return bool(args) and all(
        len(a) >= 2 and a[-1].kind == "id" and (a[-2].kind == "id" or a[-2].text in "&*>")
        for a in args)


def find_thread_starts(src: Source, ctx: Context) -> Iterator[Hit]:
    toks = src.toks
    for i, t in enumerate(toks):
        if t.kind != "id":
            continue
        qual, start = qualifier(toks, i)
        opens = is_op(toks, i + 1, "(") or is_op(toks, i + 1, "{")
        if t.text == "async" and plain(qual) == ["std"] and is_op(toks, i + 1, "("):
            yield Hit(t.line, "std::async")
        elif t.text == "pthread_create" and _std_or_global(qual) and is_op(toks, i + 1, "(") \
                and is_call_site(toks, start):
            yield Hit(t.line, "pthread_create")
        elif _is_thread_type(toks, i, ctx):
            shown = "::".join(plain(qual) + [t.text])
            if opens:
                # A temporary: `std::jthread(f)`, `std::jthread{std::move(f)}`.
                if arguments(toks, i + 1) not in ([], [[]]):
                    yield Hit(t.line, f"{shown}(...)")
            elif is_id(toks, i + 1) and (is_op(toks, i + 2, "(") or is_op(toks, i + 2, "{")):
                # A variable made with its body: `std::jthread worker(f)`; not a function that
                # answers a thread, `std::jthread make(F f) {`.
                end = closing(toks, i + 2)
                after = toks[end + 1] if end + 1 < len(toks) else None
                declares = is_op(toks, i + 2, "(") and after is not None and (
                    after.text in ("{", "->", "const", "noexcept", "override", "final")
                    or after.text == ";" and _declares_parameters(arguments(toks, i + 2)))
                if not declares and _starts(arguments(toks, i + 2)):
                    yield Hit(t.line, f"{shown} {toks[i + 1].text}(...)")
        elif t.text in _MAKERS and is_op(toks, i + 1, "<"):
            # `std::make_unique<std::jthread>(f)`: a thread made on the heap.
            end = _skip_angle(toks, i + 1)
            if any(_is_thread_type(toks, k, ctx) for k in range(i + 2, end)) and \
                    is_op(toks, end, "(") and _starts(arguments(toks, end)):
                yield Hit(t.line, f"{t.text}<...thread...>(...)")
        elif t.text in src.thread_names and not qual and opens and (
                is_op(toks, i - 1, ":") or is_op(toks, i - 1, ",")):
            # A member started in a constructor's initializer list: `thread_([this] {...})`.
            if _starts(arguments(toks, i + 1)):
                yield Hit(t.line, f"{t.text}(...), a member of thread type")
        elif t.text in ("emplace_back", "emplace") and is_op(toks, i + 1, "(") and (
                is_op(toks, i - 1, ".") or is_op(toks, i - 1, "->")) and is_id(toks, i - 2) \
                and toks[i - 2].text in src.thread_containers:
            if _starts(arguments(toks, i + 1)):
                yield Hit(t.line, f"{toks[i - 2].text}.{t.text}(...) into a container of threads")


def thread_declarations(toks: list[Token], ctx: Context) -> tuple[set[str], set[str]]:
    """Names declared with a thread type, and names of containers whose elements are threads."""
    names: set[str] = set()
    containers: set[str] = set()
    for i in range(len(toks)):
        if not _is_thread_type(toks, i, ctx):
            continue
        if is_id(toks, i + 1):
            names.add(toks[i + 1].text)
        # Inside a template's arguments: `std::vector<std::jthread> pool`, `...>& tasks`.
        depth = 0
        k = i + 1
        while k < len(toks):
            if is_op(toks, k, "<"):
                depth += 1
            elif is_op(toks, k, ">") or is_op(toks, k, ">>"):
                depth -= 1 if toks[k].text == ">" else 2
                if depth < 0:
                    k += 1
                    while is_op(toks, k, "&") or is_op(toks, k, "*") or is_op(toks, k, "&&") \
                            or is_id(toks, k, "const"):
                        k += 1
                    if is_id(toks, k):
                        containers.add(toks[k].text)
                    break
            elif toks[k].kind == "op" and toks[k].text in (";", "(", ")", "{", "}", "="):
                break
            k += 1
    return names, containers


# --- the table ---------------------------------------------------------------------------------

RULES: tuple[Rule, ...] = (
    Rule(
        id="file-write",
        forbids="a call that creates, truncates, renames or removes a file",
        doors=("src/brookvault/staged_file.*", "src/brookvault/user_file.*",
               "src/brookvault/access_copy.*", "src/private_files.*"),
        use_instead="write a user's file through src/brookvault/staged_file, user_file or "
                    "access_copy, and the application's own files through src/private_files",
        allow="""
src/platform/shell/tools/embed_assets.cpp: the build's own tool, writing the generated asset file into the build tree
src/brookvault/secure_store.cpp: the application's encrypted store in its private data folder, replaced by link/rename of its own temporary
src/brookvault/remote_fetch.cpp: downloads of remote table files into the application's private cache folder
src/brookvault/jsonl_remote.cpp: the downloaded copy of a remote JSON Lines file in the application's private cache folder
src/brookvault/file_commands.hpp: discards the application's downloaded copy of a remote file from its private cache folder
src/brookvault/table_scan.cpp: index sidecars in the application's private cache folder
src/brookvault/csv_index.cpp: removes a stale CSV index sidecar from the application's private cache folder
src/brookvault/jsonl_index.cpp: removes a stale JSON Lines index sidecar from the application's private cache folder
src/brookvault/sidecar_prune.cpp: prunes old sidecars from the application's private cache folder
""",
        find=find_file_writes,
    ),
    Rule(
        id="thread-start",
        forbids="a thread start",
        doors=("src/platform/runtime/thread_guard.hpp", "src/platform/runtime/thread_guard.cpp"),
        use_instead="start it through src/platform/runtime/thread_guard, which runs the body "
                    "under its catch and gives back its slot",
        allow="",
        find=find_thread_starts,
    ),
)


# --- the scan ----------------------------------------------------------------------------------


def sources(root: pathlib.Path) -> list[pathlib.Path]:
    return sorted(p for p in (root / "src").rglob("*")
                  if p.suffix in (".cpp", ".hpp", ".h") and p.is_file())


def context_of(files: dict[str, list[Token]]) -> Context:
    """`namespace fs = std::filesystem;` and `using Worker = std::jthread;` anywhere in the
    tree: a header's alias reaches every file that includes it."""
    fs_aliases: set[str] = set()
    thread_types: set[str] = set()
    for toks in files.values():
        for i in range(len(toks) - 3):
            if not (is_id(toks, i + 1) and is_op(toks, i + 2, "=")):
                continue
            rest = []
            for t in toks[i + 3:i + 12]:
                if is_op([t], 0, ";"):
                    break
                rest.append(t.text)
            said = "".join(rest).removeprefix("::")
            if is_id(toks, i, "namespace") and said in ("std::filesystem",
                                                        "std::experimental::filesystem"):
                fs_aliases.add(toks[i + 1].text)
            if is_id(toks, i, "using") and said in ("std::thread", "std::jthread"):
                thread_types.add(toks[i + 1].text)
    return Context(frozenset(fs_aliases), frozenset(thread_types))


def scan(root: pathlib.Path, rules: tuple[Rule, ...] = RULES) -> list[Finding]:
    files = {p.relative_to(root).as_posix():
             tokenize(p.read_text(encoding="utf-8", errors="replace")) for p in sources(root)}
    ctx = context_of(files)
    decls = {path: thread_declarations(toks, ctx) for path, toks in files.items()}

    def companions(path: str) -> list[str]:
        stem = path.rsplit(".", 1)[0]
        return [p for p in {stem + ".hpp", stem + ".h", path} if p in decls]

    findings: list[Finding] = []
    for rule in rules:
        allowed = rule.allowed()
        hit_files: set[str] = set()
        for path, toks in files.items():
            src = Source(path, toks,
                         frozenset(n for c in companions(path) for n in decls[c][0]),
                         frozenset(n for c in companions(path) for n in decls[c][1]))
            seen: set[tuple[int, str]] = set()
            for hit in rule.find(src, ctx):
                hit_files.add(path)
                if rule.is_door(path) or path in allowed or (hit.line, hit.what) in seen:
                    continue
                seen.add((hit.line, hit.what))
                findings.append(Finding(rule.id, path, hit.line,
                                        f"{hit.what}: {rule.forbids} outside its door; "
                                        f"{rule.use_instead}"))
        for path in sorted(set(allowed) - hit_files):
            findings.append(Finding(rule.id, path, 0, "the allow-list names this file, which "
                                    "makes no such call: take its line out"))
    return findings


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    ap.add_argument("--root", type=pathlib.Path,
                    default=pathlib.Path(__file__).resolve().parents[2],
                    help="the folder that holds src/ (default: this repository)")
    ap.add_argument("--list", action="store_true", help="print the findings and exit 0")
    args = ap.parse_args(argv)
    if not (args.root / "src").is_dir():
        print(f"check_sources: no src/ folder under {args.root}", file=sys.stderr)
        return 2
    findings = scan(args.root)
    for f in findings:
        print(f)
    if findings and not args.list:
        print(f"check_sources: {len(findings)} finding(s). Use the door each names, or, for the "
              f"application's own files, add 'path: reason' to the rule's allow-list in "
              f"tests/source_rules/{pathlib.Path(__file__).name}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
