#!/usr/bin/python3
"""A long service: the real program with the fakes for a set time, and whether anything grows.

The program runs under Xvfb with fresh folders (bench/programa_real.py), the assistant on
by itself, against the fake Holyrics and the fake recognition service of
tests/pares_falsos. A new song goes on screen every minute (the service sings each one
through in some 13 s); once, just after a song change half-way through the measured part,
Holyrics stops answering for a while and comes back. Every 30 s it samples the whole
process tree (the program and each WebKit helper): RSS, PSS, USS, anonymous memory,
descriptors, threads and CPU. At the end it prints, per process, how each figure moved after the warm-up: the
least-squares slope (MB/h) and the change from the warm-up's end, and whether every song
was followed to its last slide. It reports; it does not judge.

    bench/culto_longo.py BUILD_DIR [--minutos 30] [--aquecimento 5] [--amostra 30]
                         [--troca 60] [--queda 20] [--programa PATH] [--json FILE]

PSS shares each library page among every process that maps it, so on a machine where
other programs with the same libraries (other WebKit windows) come and go it moves with
them, and USS (the pages no other process maps) moves the other way. Anonymous memory
(heaps, stacks) does not: on a busy machine a leak shows there. All are printed.
"""
import argparse
import json
import os
import pathlib
import sys
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from programa_real import Palco, Programa, amostra, tempos_cpu  # noqa: E402

_TICK = os.sysconf("SC_CLK_TCK")
ULTIMO_SLIDE = 6  # the fake song's last slide (tests/fakes/live_session.cpp)
CAMPOS = ("rss_mb", "pss_mb", "uss_mb", "anon_mb")


def slide_no_holyrics(palco):
    """The slide the fake Holyrics shows, or None while it does not answer."""
    url = (f"http://127.0.0.1:{palco.peers['holyrics_port']}/api/GetCurrentPresentation"
           f"?token={palco.peers['holyrics_token']}")
    pedido = urllib.request.Request(url, data=b"{}", method="POST",
                                    headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(pedido, timeout=3) as r:
            return (json.loads(r.read()).get("data") or {}).get("slide_number")
    except (OSError, ValueError):
        return None


def inclinacao(pontos):
    """Least-squares slope of (minutes, value) points, per hour; None with fewer than 3."""
    if len(pontos) < 3:
        return None
    n = len(pontos)
    mx = sum(x for x, _ in pontos) / n
    my = sum(y for _, y in pontos) / n
    sxx = sum((x - mx) ** 2 for x, _ in pontos)
    if sxx == 0:
        return None
    return 60.0 * sum((x - mx) * (y - my) for x, y in pontos) / sxx


class Amostrador:
    """Samples of the tree, each process named by its command and pid."""

    def __init__(self, programa):
        self.programa = programa
        self.amostras = []  # {"min": m, "carga": load, "procs": {chave: figures}}
        self._cpu_antes = None
        self._t_antes = None

    def medir(self, minuto):
        pids = self.programa.arvore()
        agora = time.monotonic()
        cpu = tempos_cpu(pids)
        procs = {}
        for pid in pids:
            if pid not in cpu:
                continue
            a = amostra(pid)
            usados = None
            if self._cpu_antes is not None:
                antes = self._cpu_antes.get(pid)
                base = antes[1] if antes and antes[0] == cpu[pid][0] else 0
                usados = 100.0 * (cpu[pid][1] - base) / _TICK / (agora - self._t_antes)
            a["cpu"] = usados
            procs[f"{a['nome']}[{pid}]"] = a
        self._cpu_antes, self._t_antes = cpu, agora
        self.amostras.append({"min": minuto, "carga": os.getloadavg()[0], "procs": procs})
        return procs


def linha_de_amostra(minuto, procs):
    partes = []
    for chave, a in procs.items():
        cpu = "" if a["cpu"] is None else f" {a['cpu']:.1f}%"
        partes.append(f"{chave} PSS {a['pss_mb']:.1f} USS {a['uss_mb']:.1f} anôn {a['anon_mb']:.1f} "
                      f"fd {a['fds']} th {a['threads']}{cpu}")
    return f"{minuto:6.1f} min  carga {os.getloadavg()[0]:.1f}  " + " | ".join(partes)


def relatorio(amostras, aquecimento):
    """Per process: the figures after the warm-up, their slopes and their change."""
    depois = [s for s in amostras if s["min"] >= aquecimento]
    chaves = []
    for s in depois:
        chaves.extend(k for k in s["procs"] if k not in chaves)
    linhas, dados = [], {}
    for chave in chaves:
        serie = [(s["min"], s["procs"][chave]) for s in depois if chave in s["procs"]]
        if not serie:
            continue
        primeiro, ultimo = serie[0][1], serie[-1][1]
        d = {"amostras": len(serie), "de_min": serie[0][0], "ate_min": serie[-1][0]}
        texto = [f"{chave}: {len(serie)} amostras de {serie[0][0]:.1f} a {serie[-1][0]:.1f} min"]
        for campo in CAMPOS:
            pontos = [(m, a[campo]) for m, a in serie]
            inc = inclinacao(pontos)
            d[campo] = {"inicio": primeiro[campo], "fim": ultimo[campo],
                        "min": min(y for _, y in pontos), "max": max(y for _, y in pontos),
                        "mb_por_h": inc}
            nome = campo[:-3].upper()
            texto.append(f"  {nome} {primeiro[campo]:.1f} → {ultimo[campo]:.1f} MB "
                         f"({ultimo[campo] - primeiro[campo]:+.1f}; mín {d[campo]['min']:.1f}, "
                         f"máx {d[campo]['max']:.1f}; "
                         + ("inclinação ?" if inc is None else f"inclinação {inc:+.1f} MB/h") + ")")
        for campo in ("fds", "threads"):
            valores = [a[campo] for _, a in serie]
            d[campo] = {"min": min(valores), "max": max(valores)}
            texto.append(f"  {campo} {min(valores)}..{max(valores)}")
        cpus = [a["cpu"] for _, a in serie if a["cpu"] is not None]
        if cpus:
            d["cpu_media"] = sum(cpus) / len(cpus)
            texto.append(f"  CPU média {d['cpu_media']:.1f}% de um núcleo")
        dados[chave] = d
        linhas.extend(texto)
    return linhas, dados


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build")
    ap.add_argument("--minutos", type=float, default=30.0, help="length of the run")
    ap.add_argument("--aquecimento", type=float, default=5.0, help="minutes left out of the slopes")
    ap.add_argument("--amostra", type=float, default=30.0, help="seconds between samples")
    ap.add_argument("--troca", type=float, default=60.0, help="seconds between songs")
    ap.add_argument("--queda", type=float, default=20.0, help="seconds Holyrics stays down")
    ap.add_argument("--programa", help="the program (default BUILD/sambriquel)")
    ap.add_argument("--json", help="also write the samples and the report to this file")
    args = ap.parse_args()

    musicas = []  # {"n", "inicio_min", "maior_slide", "completa"}
    queda = None
    with Palco(args.build, pares_args=["--longo"]) as palco:
        palco.escrever_ajustes(auto_start=True)
        with Programa(palco, programa=args.programa) as programa:
            pronta = programa.esperar_log("interface pronta", 60)
            print(f"interface pronta em {pronta if pronta is None else round(pronta, 1)} s; "
                  f"carga da máquina {os.getloadavg()[0]:.1f} ({os.cpu_count()} núcleos)", flush=True)
            amostrador = Amostrador(programa)
            t0 = time.monotonic()
            minuto = lambda: (time.monotonic() - t0) / 60.0
            fim = t0 + args.minutos * 60.0
            meio = args.aquecimento + (args.minutos - args.aquecimento) / 2.0
            musicas.append({"n": 1, "inicio_min": 0.0})  # pares_falsos starts with one on screen
            proxima_troca = t0 + args.troca
            proxima_amostra = t0
            proxima_olhada = t0
            while time.monotonic() < fim and programa.proc.poll() is None:
                agora = time.monotonic()
                if agora >= proxima_amostra:
                    procs = amostrador.medir(minuto())
                    print(linha_de_amostra(minuto(), procs), flush=True)
                    while proxima_amostra <= time.monotonic():  # a sample missed in the outage is skipped
                        proxima_amostra += args.amostra
                if agora >= proxima_olhada:
                    # The furthest slide each song reached: once sung through, the fake
                    # service falls silent, the program reconnects after 15 s and the
                    # song is sung again from its second slide.
                    slide = slide_no_holyrics(palco)
                    if slide:
                        musicas[-1]["maior_slide"] = max(slide, musicas[-1].get("maior_slide", 0))
                    proxima_olhada = agora + 1.0
                if agora >= proxima_troca:
                    musicas[-1]["completa"] = True
                    n = len(musicas) + 1
                    palco.comandar(f"musica s{n} Música {n}")
                    musicas.append({"n": n, "inicio_min": minuto()})
                    proxima_troca += args.troca
                    if queda is None and minuto() >= meio:
                        palco.comandar("parar")
                        queda = {"inicio_min": minuto()}
                        time.sleep(args.queda)
                        palco.comandar("voltar")
                        volta = time.monotonic()
                        # Back: the song on screen starts moving again.
                        while time.monotonic() - volta < 30 and (slide_no_holyrics(palco) or 1) <= 1:
                            time.sleep(0.1)
                        andou = slide_no_holyrics(palco) or 1
                        queda["segundos_ate_mover"] = round(time.monotonic() - volta, 1) if andou > 1 else None
                        print(f"{minuto():6.1f} min  Holyrics fora por {args.queda:.0f} s; de volta, "
                              f"a música andou em {queda['segundos_ate_mover']} s", flush=True)
                time.sleep(0.2)
            if time.monotonic() >= proxima_troca - args.troca / 2:
                musicas[-1]["completa"] = True  # the last song had most of its minute
            vivo = programa.proc.poll() is None
            logs = {"app_log_kib": palco.log.stat().st_size / 1024 if palco.log.exists() else 0,
                    "eventos_kib": sum(f.stat().st_size for f in (palco.dados / "logs").glob("*.jsonl")) / 1024}

    print()
    print(f"programa {'rodando até o fim' if vivo else 'SAIU antes do fim'}; "
          f"carga da máquina no fim {os.getloadavg()[0]:.1f}")
    completas = [m for m in musicas if m.get("completa")]
    seguidas = [m for m in completas if m.get("maior_slide") == ULTIMO_SLIDE]
    print(f"músicas seguidas até o último slide: {len(seguidas)} de {len(completas)}"
          + ("" if len(seguidas) == len(completas) else
             "; não: " + ", ".join(f"{m['n']} (slide {m.get('maior_slide')})" for m in completas
                                   if m not in seguidas)))
    print(f"logs: {logs['app_log_kib']:.1f} KiB de log do programa, {logs['eventos_kib']:.1f} KiB de eventos")
    linhas, dados = relatorio(amostrador.amostras, args.aquecimento)
    print(f"depois do aquecimento ({args.aquecimento:g} min):")
    print("\n".join(linhas))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(
            {"args": vars(args), "musicas": musicas, "queda": queda, "logs": logs, "vivo": vivo,
             "amostras": amostrador.amostras, "relatorio": dados}, ensure_ascii=False, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
