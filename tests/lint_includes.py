#!/usr/bin/env python3
"""Fails when an include in src/ runs back up the house.

src/ holds main.cpp and one folder per layer. The layers, bottom to top:

    foundation  platform  lyrics  bible  listening  clients  scripture  assembly  session  shell

A file may include headers of its own layer or of a layer below it, named from src/ in
quotes ("assembly/montar.hpp"), so that each line says where it reaches: not in angle
brackets, which read as another library's header, and not climbing with "../". Nothing but
main.cpp includes the shell, and nothing of the shell outside its desktop host
(shell/gtk/, which belongs to the program alone) includes the host. A lower layer that must
tell a higher one something takes a callback. Every unit test sits in tests/unit/<layer>/,
the folder of the layer it tests.

`lint_includes.py ROOT` checks the tree at ROOT; `lint_includes.py --self-test` checks the
lint itself on a small tree holding one fault of each kind.
"""
import pathlib
import re
import sys
import tempfile

LAYERS = ["foundation", "platform", "lyrics", "bible", "listening", "clients", "scripture",
          "assembly", "session", "shell"]
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
HOST = pathlib.PurePath("shell", "gtk")


def layer_of(rel: pathlib.PurePath):
    """The layer folder a path under src/ (or tests/unit/) lies in, or None."""
    return rel.parts[0] if len(rel.parts) > 1 and rel.parts[0] in LAYERS else None


def check(root: pathlib.Path) -> list[str]:
    src = root / "src"
    problems = []
    for path in sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES):
        rel = path.relative_to(src)
        is_main = rel == pathlib.PurePath("main.cpp")
        layer = layer_of(rel)
        if not is_main and layer is None:
            problems.append(f"src/{rel}: lies outside every layer's folder ({', '.join(LAYERS)})")
            continue
        rank = len(LAYERS) if is_main else LAYERS.index(layer)
        text = path.read_text(encoding="utf-8", errors="replace")
        in_host = rel.parts[:2] == HOST.parts
        for lineno, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            where = f"src/{rel}:{lineno}"
            quoted, angled = m.group(1), m.group(2)
            if angled is not None:
                # Another library's header, unless it names one of ours.
                if layer_of(pathlib.PurePath(angled)) is None and not (src / angled).is_file():
                    continue
                problems.append(f'{where}: <{angled}> is a header of ours in angle brackets, '
                                f'which read as another library\'s; write "{angled}"')
                name = angled
            else:
                name = quoted
            target = (src / name).resolve()
            if ".." in pathlib.PurePath(name).parts:
                beside = (path.parent / name).resolve()
                if beside.is_file() and beside.is_relative_to(src.resolve()):
                    spelled = beside.relative_to(src.resolve())
                    problems.append(f'{where}: "{name}" climbs out of its folder with "../"; '
                                    f'name it from src/ ("{spelled}")')
                    target = beside
                else:
                    problems.append(f'{where}: "{name}" climbs with "../" to no file under src/; '
                                    f'name a header from src/')
                    continue
            elif not target.is_file():
                beside = path.parent / name
                if beside.is_file():
                    spelled = beside.resolve().relative_to(src.resolve())
                    problems.append(f'{where}: "{name}" is named from its own folder; '
                                    f'name it from src/ ("{spelled}")')
                else:
                    problems.append(f'{where}: "{name}" names no file under src/')
                continue
            try:
                trel = target.relative_to(src.resolve())
            except ValueError:
                problems.append(f'{where}: "{name}" reaches outside src/')
                continue
            tlayer = layer_of(trel)
            if tlayer is None:
                problems.append(f'{where}: "{name}" is not in a layer\'s folder')
            elif tlayer == "shell" and layer != "shell" and not is_main:
                problems.append(f'{where}: "{name}" is the shell; only main.cpp includes it')
            elif trel.parts[:2] == HOST.parts and not (in_host or is_main):
                problems.append(f'{where}: "{name}" is the desktop host (src/shell/gtk/), '
                                f'which belongs to the program alone; the core library '
                                f'does not include it')
            elif LAYERS.index(tlayer) > rank:
                problems.append(f'{where}: "{name}" runs back up, from {layer} to {tlayer}')
    unit = root / "tests" / "unit"
    if unit.is_dir():
        for path in sorted(p for p in unit.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES):
            rel = path.relative_to(unit)
            if layer_of(rel) is None:
                problems.append(f"tests/unit/{rel}: not in the folder of a layer "
                                f"(tests/unit/<layer>/, one of {', '.join(LAYERS)})")
    return problems


def self_test() -> int:
    """One fault of each kind in a small tree; the lint must name exactly these."""
    files = {
        "src/main.cpp": '#include "shell/gtk/janela.hpp"\n',
        "src/shell/gtk/janela.hpp": '#include "session/sessao.hpp"\n#include "shell/app/app.hpp"\n',
        "src/shell/app/app.hpp": '#include "shell/gtk/janela.hpp"\n',
        "src/session/sessao.hpp": '#include "foundation/base.hpp"\n#include "shell/app/app.hpp"\n',
        "src/session/sessao.cpp": '#include <session/sessao.hpp>\n#include <listening/ouvido.hpp>\n'
                                  '#include <cstdio>\n#include "../listening/ouvido.hpp"\n'
                                  '#include "../../fora.hpp"\n',
        "src/foundation/base.hpp": '// #include "listening/ouvido.hpp" in a comment is no include\n'
                                   '#include <vector>\n#include "listening/ouvido.hpp"\n',
        "src/foundation/base.cpp": '#include "foundation/base.hpp"\n#include <session/sessao.hpp>\n',
        "src/listening/ouvido.hpp": '#include "foundation/base.hpp"\n',
        "src/listening/ouvido.cpp": '#include "ouvido.hpp"\n#include "listening/falta.hpp"\n',
        "src/solto.cpp": '#include "foundation/base.hpp"\n',
        "src/outra/coisa.hpp": "\n",
        "tests/unit/foundation/test_base.cpp": '#include "shell/gtk/janela.hpp"\n',
        "tests/unit/test_solto.cpp": "\n",
    }
    expected = [
        'src/foundation/base.cpp:2: <session/sessao.hpp> is a header of ours in angle brackets',
        'src/foundation/base.cpp:2: "session/sessao.hpp" runs back up, from foundation to session',
        'src/foundation/base.hpp:3: "listening/ouvido.hpp" runs back up, from foundation to listening',
        'src/listening/ouvido.cpp:1: "ouvido.hpp" is named from its own folder',
        'src/listening/ouvido.cpp:2: "listening/falta.hpp" names no file under src/',
        "src/outra/coisa.hpp: lies outside every layer's folder",
        'src/session/sessao.cpp:1: <session/sessao.hpp> is a header of ours in angle brackets',
        'src/session/sessao.cpp:2: <listening/ouvido.hpp> is a header of ours in angle brackets',
        'src/session/sessao.cpp:4: "../listening/ouvido.hpp" climbs out of its folder with "../"; '
        'name it from src/ ("listening/ouvido.hpp")',
        'src/session/sessao.cpp:5: "../../fora.hpp" climbs with "../" to no file under src/',
        'src/session/sessao.hpp:2: "shell/app/app.hpp" is the shell; only main.cpp includes it',
        'src/shell/app/app.hpp:1: "shell/gtk/janela.hpp" is the desktop host',
        "src/solto.cpp: lies outside every layer's folder",
        "tests/unit/test_solto.cpp: not in the folder of a layer",
    ]
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for name, body in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(body, encoding="utf-8")
        found = check(root)
    unmatched = [e for e in expected if not any(f.startswith(e) for f in found)]
    extra = [f for f in found if not any(f.startswith(e) for e in expected)]
    for e in unmatched:
        print(f"self-test: not reported: {e}")
    for f in extra:
        print(f"self-test: reported without cause: {f}")
    if unmatched or extra:
        return 1
    print(f"include layers self-test: ok ({len(found)} faults found)")
    return 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(__doc__)
        return 1
    print("include layers: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
