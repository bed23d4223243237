#!/usr/bin/python3
"""How long the program takes to show its page, beside the floor under it: a bare GTK 3 +
WebKitGTK window loading one static page (bench/janela_nua.c), started the same way on the
same stage. It reports; it does not judge.

    bench/inicio.py BUILD_DIR [--rodadas 6] [--cpus LIST] [--programa PATH]
    bench/inicio.py --auto-teste BUILD_DIR

Each round is a fresh stage (Xvfb, the project's fakes, empty XDG folders, settings that
need no wizard and leave the assistant off). In it the bare window and the program each
start twice, one after the other, the first start and a later one in the same folders; the
order of the two flips from round to round, so that neither always comes first on a
freshly warmed disk cache. A start is timed from exec to the log line that says it is
ready: "janela nua: pronta" (the page loaded and drawn) and "interface pronta" (the page
drawn, its scripts run and filled with what the engine knows). Both lines say, from the
start of the page's load, when the page was first drawn and when it was ready; the
self-test starts each window once and checks that each was drawn before it said so.

What it prints: every start, then per window the median and the worst, first and later
starts apart and together, the program's median over the bare window's, its worst over the
bare window's median, and the log of each window's slowest start, each line timed from
exec, to show what that start waited on (the program's ready line also says when, from
the start of the page's load, its scripts ran, the bridge came and the bootstrap answered).
"""
import argparse
import datetime
import os
import pathlib
import re
import statistics
import sys
import types

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from programa_real import Palco, Programa  # noqa: E402

PRONTA = {"nua": "janela nua: pronta", "programa": "interface pronta"}
# What the ready lines say of the page's own clock: when it was first drawn, when ready.
PASSOS = re.compile(r"desde o início da página: .*pintura (\d+|nenhuma)(?: ms)?, pronta (\d+) ms\)")


def linhas_do_inicio(palco, inicio):
    """The log's lines, each with its seconds from exec."""
    out = []
    for line in palco.log.read_text(errors="replace").splitlines():
        try:
            quando = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
        except ValueError:
            continue
        out.append((quando - inicio, line[24:]))
    return out


def iniciar(palco, qual, o):
    """Seconds from exec to ready (None if it never said so) and the log of that start."""
    palco.log.unlink(missing_ok=True)
    programa = o.nua if qual == "nua" else o.programa
    with Programa(palco, programa, o.cpus) as p:
        t = p.esperar_log(PRONTA[qual], 60)
        log = linhas_do_inicio(palco, p.inicio)
    return t, log


def rodada(n, o, tempos, logs):
    ordem = ("nua", "programa") if n % 2 == 0 else ("programa", "nua")
    with Palco(o.build) as palco:
        palco.escrever_ajustes()
        for vez in ("primeiro", "seguinte"):
            for qual in ordem:
                t, log = iniciar(palco, qual, o)
                tempos[qual][vez].append(t)
                logs[qual].append((t, log))
                print(f"  rodada {n + 1}, {qual}, {vez} início: "
                      + ("não ficou pronta em 60 s" if t is None else f"{t:.2f} s"), flush=True)


def resumo(nome, valores):
    ok = [v for v in valores if v is not None]
    falhas = len(valores) - len(ok)
    if not ok:
        return f"{nome}: nenhum pronto"
    return (f"{nome}: mediana {statistics.median(ok):.2f} s, pior {max(ok):.2f} s, "
            f"{len(ok)} inícios" + (f", {falhas} sem ficar pronto" if falhas else ""))


def desenhada_antes(linha):
    """Whether a ready line says the page had been drawn by then."""
    m = PASSOS.search(linha)
    return bool(m) and m.group(1) != "nenhuma" and int(m.group(1)) <= int(m.group(2))


def auto_teste(build):
    """Each window started once: it becomes ready, and its ready line says the page had been
    drawn by then (both are timed at the same point); 0 when all hold."""
    build = pathlib.Path(build).resolve()
    o = types.SimpleNamespace(nua=str(build / "bench" / "janela_nua"), programa=str(build / "sambriquel"),
                              cpus=None)
    falhas = []
    with Palco(build) as palco:
        palco.escrever_ajustes()
        for qual in PRONTA:
            t, log = iniciar(palco, qual, o)
            linha = next((texto for _, texto in log if PRONTA[qual] in texto), None)
            if t is None or linha is None:
                falhas.append(f"{qual}: never said it was ready")
            elif not desenhada_antes(linha):
                falhas.append(f"{qual}: ready before its page was drawn, or not said: {linha}")
    for f in falhas:
        print(f"FALHOU: {f}")
    print(f"{'ok' if not falhas else 'falhas'}: auto-teste de inicio")
    return 1 if falhas else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--auto-teste":
        return auto_teste(sys.argv[2])
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build")
    ap.add_argument("--rodadas", type=int, default=6, help="fresh stages, each with two starts of each window")
    ap.add_argument("--cpus", help="pin both windows' trees with taskset (e.g. 4,5)")
    ap.add_argument("--programa", help="the program (default BUILD/sambriquel)")
    o = ap.parse_args()
    build = pathlib.Path(o.build).resolve()
    o.programa = o.programa or str(build / "sambriquel")
    o.nua = str(build / "bench" / "janela_nua")
    print(f"Início: o programa ao lado de uma janela nua do WebKitGTK, carga da máquina "
          f"{os.getloadavg()[0]:.1f} em {os.cpu_count()} núcleos" + (f", fixado em {o.cpus}" if o.cpus else ""))
    tempos = {q: {"primeiro": [], "seguinte": []} for q in PRONTA}
    logs = {q: [] for q in PRONTA}
    for n in range(o.rodadas):
        rodada(n, o, tempos, logs)
    print(f"carga da máquina ao fim {os.getloadavg()[0]:.1f}")
    for qual in PRONTA:
        todos = tempos[qual]["primeiro"] + tempos[qual]["seguinte"]
        print("  " + "; ".join([resumo(f"{qual}, primeiro início", tempos[qual]["primeiro"]),
                                resumo("seguintes", tempos[qual]["seguinte"]), resumo("todos", todos)]))
    nua = [t for v in tempos["nua"].values() for t in v if t is not None]
    prog = [t for v in tempos["programa"].values() for t in v if t is not None]
    if nua and prog:
        base = statistics.median(nua)
        print(f"  o programa sobre a janela nua: mediana {statistics.median(prog) / base:.2f}×, "
              f"pior {max(prog) / base:.2f}× a mediana da janela nua")
    for qual in PRONTA:
        prontos = [(t, log) for t, log in logs[qual] if t is not None]
        if not prontos:
            continue
        t, log = max(prontos, key=lambda x: x[0])
        print(f"  o início mais lento ({qual}, {t:.2f} s), linha a linha:")
        for quando, texto in log:
            print(f"    {quando:6.2f} s  {texto}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
