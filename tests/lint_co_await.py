#!/usr/bin/env python3
"""Fails when a coroutine passes a lambda that owns captures inside a co_await expression.

g++ 12 destroys such a temporary twice (a double free that only the sanitizers catch, and
only on the paths a test happens to run). Name the function object first:

    auto job = [s = std::move(s)] { ... };
    co_await rt::blocking(std::move(job));

Lambdas without captures, or capturing only by reference or `this`, own nothing and are fine.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
lambda_re = re.compile(r"\[([^\[\]]*)\]\s*(?:\(|\{|mutable)")
bad = []
for path in sorted(list(root.glob("src/**/*.[ch]pp")) + list(root.glob("tests/**/*.[ch]pp"))):
    if "build" in path.parts:
        continue
    src = path.read_text(encoding="utf-8", errors="replace")
    code = re.sub(r"//[^\n]*", lambda m: " " * len(m.group(0)), src)
    start = 0
    for stmt in re.split(r"(;)", code):
        if "co_await" in stmt:
            for m in lambda_re.finditer(stmt, stmt.index("co_await")):
                caps = [c.strip() for c in m.group(1).split(",") if c.strip()]
                if any(not (c.startswith("&") or c in ("this", "=")) for c in caps) or "=" in caps:
                    line = src.count("\n", 0, start + m.start()) + 1
                    bad.append(f"{path.relative_to(root)}:{line}: lambda owning captures inside co_await")
        start += len(stmt)
for b in bad:
    print(b)
if bad:
    print(__doc__)
    sys.exit(1)
print("co_await temporaries: ok")
