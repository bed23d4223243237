#!/usr/bin/env python3
"""Fails when an include in src/ runs back up the house, or the page's modules import in a circle
or leave a module to a later round of loads.

src/ holds main.cpp and one folder per layer. The layers, bottom to top:

    foundation  platform  lyrics  bible  listening  clients  scripture  assembly  session  shell

A file may include headers of its own layer or of a layer below it, named from src/ in
quotes ("assembly/montar.hpp"), so that each line says where it reaches: not in angle
brackets, which read as another library's header, and not climbing with "../". Nothing but
main.cpp includes the shell, and nothing of the shell outside its desktop host
(shell/gtk/, which belongs to the program alone) includes the host. A lower layer that must
tell a higher one something takes a callback. Every unit test sits in tests/unit/<layer>/,
the folder of the layer it tests.

The page's modules under ui/ import one way too: the entry modules import the frame, the
frame the views, and what a view needs of the frame or of another view lies in a module
below both; a lower module that must reach a higher one calls a hook. No chain of static
imports (`import ... from`, `export ... from`, bare `import '...'`) may come back to where
it began. Dynamic `import()` loads later and is left out. A page's entry module (one
directly in ui/) names every module its static imports reach: the page fetches the modules
an entry names in one round, and each level of imports below that would cost one more.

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
PAGE_SUFFIXES = (".js", ".mjs")
# A static import or re-export at the start of a line, its clause possibly over several
# lines; a clause never holds quotes, semicolons, parentheses or "=", so the match stops at
# the declaration it began in.
PAGE_IMPORT = re.compile(r"""^[ \t]*(?:import|export)\b(?:[^'"`;()=]*?\bfrom)?[ \t]*['"]([^'"]+)['"]""",
                         re.MULTILINE)


def layer_of(rel: pathlib.PurePath):
    """The layer folder a path under src/ (or tests/unit/) lies in, or None."""
    return rel.parts[0] if len(rel.parts) > 1 and rel.parts[0] in LAYERS else None


def page_imports(root: pathlib.Path) -> dict[pathlib.PurePath, list[pathlib.PurePath]]:
    """Each page module under ui/ (named from root) and the modules under ui/ it imports
    statically, in the order written. Bare names and files outside ui/ are left out."""
    ui = (root / "ui").resolve()
    graph = {}
    if not ui.is_dir():
        return graph
    for path in sorted(p for p in ui.rglob("*") if p.is_file() and p.suffix in PAGE_SUFFIXES):
        targets = []
        for m in PAGE_IMPORT.finditer(path.read_text(encoding="utf-8", errors="replace")):
            spec = m.group(1)
            if not spec.startswith(("./", "../", "/")):
                continue
            target = (ui / spec.lstrip("/")) if spec.startswith("/") else (path.parent / spec)
            target = target.resolve()
            if target.is_file() and target.is_relative_to(ui) and target not in targets:
                targets.append(target)
        graph[path] = targets

    def named(p):
        return pathlib.PurePath("ui", p.relative_to(ui))
    return {named(k): [named(t) for t in v] for k, v in graph.items()}


def import_circles(graph) -> list[list[pathlib.PurePath]]:
    """One circle for each knot of modules that import each other (a strongly connected
    part of the graph), the shortest through its first module, as [a, b, ..., a]."""
    index, low, stack, on_stack, knots = {}, {}, [], set(), []

    def visit(v):  # Tarjan's strongly connected components
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, []):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            knot = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                knot.append(w)
                if w == v:
                    break
            if len(knot) > 1 or v in graph.get(v, []):
                knots.append(set(knot))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    circles = []
    for knot in knots:
        start = min(knot)
        came_from, queue = {start: None}, [start]
        while queue:  # breadth first inside the knot, back to the start
            v = queue.pop(0)
            if start in graph.get(v, []):
                path = [v]
                while came_from[path[-1]] is not None:
                    path.append(came_from[path[-1]])
                circles.append(path[::-1] + [start])
                break
            for w in graph.get(v, []):
                if w in knot and w not in came_from:
                    came_from[w] = v
                    queue.append(w)
    return sorted(circles)


def check_pages(root: pathlib.Path) -> list[str]:
    graph = page_imports(root)
    return [f"{circle[0]}: the page's modules import in a circle, "
            f"{' -> '.join(str(p) for p in circle)}; move what the lower one needs into a "
            f"module below both, or reach up through a hook"
            for circle in import_circles(graph)] + unnamed_reaches(graph)


def unnamed_reaches(graph) -> list[str]:
    """For each entry module (directly in ui/), the modules it reaches without naming them."""
    found = []
    for entry in sorted(k for k in graph if len(k.parts) == 2):
        seen, stack = set(), list(graph[entry])
        while stack:
            v = stack.pop()
            if v not in seen:
                seen.add(v)
                stack.extend(graph.get(v, []))
        for m in sorted(seen - set(graph[entry]) - {entry}):
            found.append(f"{entry}: loads {m} only through other modules; import it here too, "
                         f"so that it is fetched with the first round of loads")
    return found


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
    return problems + check_pages(root)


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
        "src/listening/ouvido.cpp": '#include "ouvido.hpp"\n#include "listening/falta.hpp"\n'
                                    '#include "outra/coisa.hpp"\n#include "solto.cpp"\n',
        "src/bible/livro.hpp": '#include "@ROOT@/fora.hpp"\n#include "foundation/base.hpp"\n',
        "fora.hpp": "\n",
        "src/solto.cpp": '#include "foundation/base.hpp"\n',
        "src/outra/coisa.hpp": "\n",
        "tests/unit/foundation/test_base.cpp": '#include "shell/gtk/janela.hpp"\n',
        "tests/unit/test_solto.cpp": "\n",
        # The page: a circle of two, one of three (through a re-export and a bare import,
        # a clause split over lines, a name from ui/), and an acyclic part that must pass:
        # a diamond, with a comment, a string and dynamic imports that would each close a
        # circle, a package's bare name and a file the page does not hold.
        "ui/js/vista.js": "import { toast,\n  save } from './quadro.js';\n",
        "ui/js/quadro.js": "import * as vista from './vista.js';\nexport const toast = 1;\n",
        "ui/montar.js": "import {\n  a,\n} from './js/montar-painel.js';\n",
        "ui/js/montar-painel.js": "export { b } from './montar-estado.js';\n",
        "ui/js/montar-estado.js": "import '/montar.js';\n",  # named from ui/, as the page serves it
        "ui/index.js": "import * as frame from './js/frame.js';\nimport { S } from './js/base.js';\n"
                       "import { x } from 'pdfjs';\nimport '/vendor/pdf.min.mjs';\n",
        "ui/js/frame.js": "import { S } from './base.js';\nimport { y } from '/js/util.mjs';\n"
                          "export const from = 1;\n",
        "ui/js/util.mjs": 'export { S } from "./base.js";\n',
        "ui/js/base.js": "// import '../index.js' is a comment\n"
                         "const s = \"import '../index.js'\";\n"
                         "const later = () => import('./frame.js');\nexport const S = {};\n"
                         "import('../index.js').then(() => {});\n",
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
        'src/listening/ouvido.cpp:3: "outra/coisa.hpp" is not in a layer\'s folder',
        'src/listening/ouvido.cpp:4: "solto.cpp" is not in a layer\'s folder',
        'src/bible/livro.hpp:1: "@ROOT@/fora.hpp" reaches outside src/',
        "ui/js/quadro.js: the page's modules import in a circle, "
        "ui/js/quadro.js -> ui/js/vista.js -> ui/js/quadro.js;",
        "ui/js/montar-estado.js: the page's modules import in a circle, "
        "ui/js/montar-estado.js -> ui/montar.js -> ui/js/montar-painel.js -> ui/js/montar-estado.js;",
        # The entries reach these a level down (base.js is named by the entry as well).
        "ui/index.js: loads ui/js/util.mjs only through other modules",
        "ui/montar.js: loads ui/js/montar-estado.js only through other modules",
    ]
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp).resolve()
        for name, body in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(body.replace("@ROOT@", str(root)), encoding="utf-8")
        found = check(root)
    expected = [e.replace("@ROOT@", str(root)) for e in expected]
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
