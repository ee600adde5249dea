#!/usr/bin/env python3
"""Lists product .cpp files over 400 lines and functions over 60 lines.

Usage: scripts/check-sizes.py [FOLDER...]   (default: every product folder)
A function is counted from its signature's first line to its closing brace,
as the tree's .clang-format lays it out (the opening brace alone on a line).
Exits 1 when anything is over.
"""
import pathlib
import re
import sys

MAX_FILE_LINES = 400
MAX_FUNCTION_LINES = 60
PRODUCT = ["common", "config", "sensorbus", "hwmon", "net", "server", "client", "cgi", "probe", "mqtt", "formats", "station",
           "history", "record"]
# The simulator's state switch follows the bus protocol state by state.
ALLOWED = {("sensorbus/sim_ds1621.cpp", "scl_fall")}


def functions(lines):
    """(name, first line, length) of each function body in lines."""
    for i, line in enumerate(lines):
        match = re.fullmatch(r"( *)\{", line)
        if match is None or i == 0:
            continue
        indent = match.group(1)
        # The signature: back to the line that opens it at the brace's indent.
        start = i - 1
        while start > 0 and not re.match(indent + r"\S", lines[start]):
            start -= 1
        if not re.search(r"\)", "".join(lines[start:i])) or re.match(indent + r"(namespace|class|struct|enum)\b", lines[start]):
            continue
        end = i + 1
        while end < len(lines) and lines[end] != indent + "}":
            end += 1
        name = re.findall(r"([~\w]+)\s*\(", "".join(lines[start:i]))
        yield (name[0] if name else "?"), start + 1, end - start + 1


def main(folders):
    root = pathlib.Path(__file__).resolve().parent.parent
    over = 0
    for folder in folders or PRODUCT:
        for path in sorted((root / folder).glob("*.cpp")):
            rel = str(path.relative_to(root))
            lines = path.read_text(encoding="utf-8").split("\n")
            if len(lines) - 1 > MAX_FILE_LINES:
                print(f"{rel}: {len(lines) - 1} lines (over {MAX_FILE_LINES})")
                over += 1
            for name, first, length in functions(lines):
                if length > MAX_FUNCTION_LINES and (rel, name) not in ALLOWED:
                    print(f"{rel}:{first}: {name} is {length} lines (over {MAX_FUNCTION_LINES})")
                    over += 1
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
