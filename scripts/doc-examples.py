#!/usr/bin/env python3
"""Extracts the example programs of the documentation, exactly as the text has them.

    python3 scripts/doc-examples.py OUTDIR FILE.md...

A fenced code block whose info string is `c program` or `cpp program` (the
language first, as Markdown renderers read it, then the word `program`) is a
complete program. Each one is written to OUTDIR as NAME-LINE.c or .cpp, headed
by a #line directive, so that a compiler's messages name the Markdown file and
its line. One line per program goes to standard output: the language (c or
cpp), a tab, the file written.

Refused, with a message naming the file and line (status 1): a marked block in
another language, a marked block without `main`, a `c` or `cpp` block that
defines `main` but lacks the marker (it would silently escape the check), and
a fence left open at the end of the file.
"""

import os
import re
import sys

LANGUAGES = {"c": "c", "cpp": "cpp", "c++": "cpp"}
FENCE = re.compile(r"^( {0,3})(`{3,}|~{3,})(.*)$")
MAIN = re.compile(r"^\s*int\s+main\s*\(", re.M)


class DocError(Exception):
    pass


def blocks(path, text):
    """Yields (first content line, info string, content) for each fenced block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m or (m.group(2)[0] == "`" and "`" in m.group(3)):
            i += 1
            continue
        indent, fence, info = len(m.group(1)), m.group(2), m.group(3).strip()
        start = i + 1
        body = []
        i += 1
        while True:
            if i == len(lines):
                raise DocError(f"{path}:{start}: the code block opened here is never closed")
            close = FENCE.match(lines[i])
            if (close and close.group(2)[0] == fence[0] and len(close.group(2)) >= len(fence)
                    and not close.group(3).strip()):
                break
            line = lines[i]
            # Content loses as much leading space as the opening fence had.
            strip = min(indent, len(line) - len(line.lstrip(" ")))
            body.append(line[strip:])
            i += 1
        i += 1
        yield start + 1, info, "\n".join(body) + "\n"


def programs(path, text):
    """Returns [(line, language, source)] of the marked programs in one file."""
    found = []
    for line, info, body in blocks(path, text):
        words = info.split()
        language = LANGUAGES.get(words[0].lower()) if words else None
        marked = "program" in words[1:]
        if marked and language is None:
            raise DocError(f"{path}:{line}: a block marked 'program' must be c or cpp, not {info!r}")
        if marked and not MAIN.search(body):
            raise DocError(f"{path}:{line}: a block marked 'program' has no main()")
        if not marked and language is not None and MAIN.search(body):
            raise DocError(f"{path}:{line}: this {words[0]} block defines main() but its fence lacks the "
                           f"'program' marker ('{words[0]} program'), so no check would compile it")
        if marked:
            found.append((line, language, body))
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    outdir, docs = argv[1], argv[2:]
    os.makedirs(outdir, exist_ok=True)
    try:
        for doc in docs:
            with open(doc, encoding="utf-8") as f:
                text = f.read()
            stem = os.path.splitext(os.path.basename(doc))[0]
            for line, language, body in programs(doc, text):
                out = os.path.join(outdir, f"{stem}-{line}.{language}")
                with open(out, "w", encoding="utf-8") as f:
                    f.write(f'#line {line} "{doc}"\n{body}')
                print(f"{language}\t{out}")
    except (OSError, DocError) as e:
        print(f"doc-examples.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
