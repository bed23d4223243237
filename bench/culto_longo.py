#!/usr/bin/python3
"""A long service: the real program with the fakes for a set time, and whether anything grows.

The program runs under Xvfb with fresh folders (bench/programa_real.py), the assistant on
by itself, against the fake Holyrics and the fake recognition service of
tests/pares_falsos. A new song goes on screen every minute, the four lyrics of the fake in
turn (each different, the service singing each one through in some 12 s); at evenly spread
points of the measured part, just after a song change, Holyrics stops answering for a
while and comes back. Every 10 s it samples the whole process tree (the program and each
WebKit helper): RSS, PSS, USS, anonymous memory, descriptors, threads and CPU. At the end
the program is asked to close as a logout does, and what it left behind is checked.

    bench/culto_longo.py BUILD_DIR [--minutos 30] [--aquecimento 5] [--amostra 10]
                         [--troca 60] [--queda 20] [--quedas 2] [--janela 5]
                         [--cpus LIST] [--programa PATH] [--json FILE]

What it prints:
- per song, the slides in the order they were reached. A song counts as followed when its
  first pass (until the slide first goes back, as it does when the service sings the song
  again) reached every slide from the first to the last in order, one at a time; the
  first song (on screen before the run starts) and a song whose minute held an outage are
  listed apart.
- per outage, the seconds from Holyrics answering again to the song on screen moving.
- per process and figure, the low point of each window of --janela minutes after the
  warm-up, and the change from the first window's low point to the last's (with its slope).
  The web process's memory is a sawtooth (its heaps fill and are collected every few
  minutes): a difference between two samples says where in the tooth they fell; a rise of
  the low points is what stays.
- a helper process that ended and came back under a new pid (a web process restarted by
  WebKit after a crash): flagged, with the minute.
- after the close: whether the program ended, in how long, and any of its processes still
  running or files left in the runtime folder.

PSS shares each library page among every process that maps it and USS counts the pages no
other process maps, so both move when other programs with the same libraries (other
WebKit windows) come and go: when they unmap them, this process's share of those pages
grows and so does its PSS, and pages only it still maps become unique to it, so its USS
grows too. Anonymous memory (heaps, stacks) does neither: on a busy machine a leak shows
there. All are printed. It reports; it does not judge.
"""
import argparse
import json
import os
import pathlib
import signal
import sys
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from programa_real import Palco, Programa, amostra, tempos_cpu  # noqa: E402

_TICK = os.sysconf("SC_CLK_TCK")
LETRAS = 4  # the lyrics tests/pares_falsos knows ("letra 0" to "letra 3")
CAMPOS = ("rss_mb", "pss_mb", "uss_mb", "anon_mb")


def no_holyrics(palco):
    """(slide, total) of what the fake Holyrics shows, or None while it does not answer."""
    url = (f"http://127.0.0.1:{palco.peers['holyrics_port']}/api/GetCurrentPresentation"
           f"?token={palco.peers['holyrics_token']}")
    pedido = urllib.request.Request(url, data=b"{}", method="POST",
                                    headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(pedido, timeout=3) as r:
            d = json.loads(r.read()).get("data") or {}
    except (OSError, ValueError):
        return None
    return (d.get("slide_number"), d.get("total_slides"))


# The longest a followed song holds a slide: the fake service sings a new line every second
# or two. A longer wait is a stall, or the service's silence before it sings the song again.
PAUSA_MAX_S = 8.0


def primeira_passada(vistos):
    """The slides of the first pass, from (seconds, slide) changes: until the slide first
    goes back or a slide after the first holds longer than PAUSA_MAX_S (the first waits for
    the program to see the song and the service to start singing)."""
    out = []
    for k, (t, s) in enumerate(vistos):
        if out and (s < out[-1] or (k > 1 and t - vistos[k - 1][0] > PAUSA_MAX_S)):
            break
        out.append(s)
    return out


def seguida(musica):
    """Whether the song's first pass went from slide 1 to its last, one slide at a time."""
    total = musica.get("total")
    return bool(total) and primeira_passada(musica["slides"]) == list(range(1, total + 1))


def vistos(musica):
    """The slides a song reached, each with its second: "1@0 2@4.1 …"."""
    return "slides " + " ".join(f"{s}@{t:g}" for t, s in musica["slides"])


def inclinacao(pontos):
    """Least-squares slope of (minutes, value) points, per hour; None with fewer than 2."""
    if len(pontos) < 2:
        return None
    n = len(pontos)
    mx = sum(x for x, _ in pontos) / n
    my = sum(y for _, y in pontos) / n
    sxx = sum((x - mx) ** 2 for x, _ in pontos)
    if sxx == 0:
        return None
    return 60.0 * sum((x - mx) * (y - my) for x, y in pontos) / sxx


def pontos_baixos(serie, inicio, janela):
    """(minute, value) of the lowest sample of each whole window of `janela` minutes from
    `inicio`; a last window shorter than half of one is left out."""
    grupos = {}
    for m, v in serie:
        if m >= inicio:
            grupos.setdefault(int((m - inicio) // janela), []).append((m, v))
    fim = max((m for m, _ in serie), default=inicio)
    out = []
    for k in sorted(grupos):
        if inicio + k * janela + janela / 2 > fim:
            continue
        out.append(min(grupos[k], key=lambda p: p[1]))
    return out


class Amostrador:
    """Samples of the tree; each process known by its name, and a new pid under a name
    already seen (with the old one gone) noted as a restart."""

    def __init__(self, programa, ler=amostra, tempos=tempos_cpu):
        self.programa = programa
        self._ler, self._tempos = ler, tempos
        self.amostras = []  # {"min", "carga", "procs": {nome: figures with "pid"}}
        self.reinicios = []  # {"nome", "de", "para", "min"}
        self._pids = {}  # nome -> pid
        self._cpu_antes = None
        self._t_antes = None

    def medir(self, minuto):
        pids = self.programa.arvore()
        agora = time.monotonic()
        cpu = self._tempos(pids)
        procs = {}
        for pid in pids:
            if pid not in cpu:
                continue
            a = self._ler(pid)
            usados = None
            if self._cpu_antes is not None:
                antes = self._cpu_antes.get(pid)
                base = antes[1] if antes and antes[0] == cpu[pid][0] else 0
                usados = 100.0 * (cpu[pid][1] - base) / _TICK / (agora - self._t_antes)
            a["cpu"] = usados
            nome = a["nome"]
            k = 2
            while nome in procs:  # two helpers of the same name: the second is "name#2"
                nome = f"{a['nome']}#{k}"
                k += 1
            anterior = self._pids.get(nome)
            if anterior is not None and anterior != pid and anterior not in cpu:
                self.reinicios.append({"nome": nome, "de": anterior, "para": pid, "min": round(minuto, 1)})
                print(f"{minuto:6.1f} min  REINICIADO: {nome} era o processo {anterior}, agora {pid}", flush=True)
            self._pids[nome] = pid
            procs[nome] = a
        self._cpu_antes, self._t_antes = cpu, agora
        self.amostras.append({"min": minuto, "carga": os.getloadavg()[0], "procs": procs})
        return procs


def linha_de_amostra(minuto, procs):
    partes = []
    for nome, a in procs.items():
        cpu = "" if a["cpu"] is None else f" {a['cpu']:.1f}%"
        partes.append(f"{nome}[{a['pid']}] PSS {a['pss_mb']:.1f} USS {a['uss_mb']:.1f} anôn {a['anon_mb']:.1f} "
                      f"fd {a['fds']} th {a['threads']}{cpu}")
    return f"{minuto:6.1f} min  carga {os.getloadavg()[0]:.1f}  " + " | ".join(partes)


def relatorio(amostras, aquecimento, janela):
    """Per process: the low points of each window after the warm-up and how they moved."""
    depois = [s for s in amostras if s["min"] >= aquecimento]
    nomes = []
    for s in depois:
        nomes.extend(k for k in s["procs"] if k not in nomes)
    linhas, dados = [], {}
    for nome in nomes:
        serie = [(s["min"], s["procs"][nome]) for s in depois if nome in s["procs"]]
        pids = sorted({a["pid"] for _, a in serie})
        d = {"amostras": len(serie), "de_min": serie[0][0], "ate_min": serie[-1][0], "pids": pids}
        texto = [f"{nome} (pid {', '.join(map(str, pids))}): {len(serie)} amostras de "
                 f"{serie[0][0]:.1f} a {serie[-1][0]:.1f} min; pontos baixos a cada {janela:g} min:"]
        for campo in CAMPOS:
            valores = [(m, a[campo]) for m, a in serie]
            baixos = pontos_baixos(valores, aquecimento, janela)
            inc = inclinacao(baixos)
            d[campo] = {"baixos": [[round(m, 1), round(v, 2)] for m, v in baixos],
                        "max": max(v for _, v in valores), "mb_por_h": inc}
            rotulo = campo[:-3].upper()
            if len(baixos) < 2:
                texto.append(f"  {rotulo} mín {min(v for _, v in valores):.1f}, máx {d[campo]['max']:.1f} MB "
                             "(poucas janelas para comparar)")
                continue
            d[campo]["variacao"] = baixos[-1][1] - baixos[0][1]
            texto.append(f"  {rotulo} {' → '.join(f'{v:.1f}' for _, v in baixos)} MB "
                         f"({d[campo]['variacao']:+.1f} do primeiro ao último; "
                         + ("" if inc is None else f"{inc:+.1f} MB/h; ")
                         + f"máx {d[campo]['max']:.1f})")
        for campo in ("fds", "threads"):
            valores = [a[campo] for _, a in serie]
            d[campo] = {"min": min(valores), "max": max(valores)}
            texto.append(f"  {campo} {min(valores)}..{max(valores)}")
        cpus = [a["cpu"] for _, a in serie if a["cpu"] is not None]
        if cpus:
            d["cpu_media"] = sum(cpus) / len(cpus)
            texto.append(f"  CPU média {d['cpu_media']:.1f}% de um núcleo")
        dados[nome] = d
        linhas.extend(texto)
    return linhas, dados


def fechar(palco, programa, limite=15.0):
    """Asks the program to close as a logout does (SIGTERM) and checks what is left: its
    processes still running a few seconds after it ended, and new entries in the runtime
    folder. Whatever is left is then ended by the harness."""
    arvore = {pid: tempos_cpu([pid]).get(pid) for pid in programa.arvore()}
    nomes = {pid: amostra(pid)["nome"] for pid in arvore}
    t0 = time.monotonic()
    programa.proc.send_signal(signal.SIGTERM)
    try:
        codigo = programa.proc.wait(limite)
        segundos = round(time.monotonic() - t0, 1)
    except Exception:  # noqa: BLE001 (subprocess.TimeoutExpired)
        codigo, segundos = None, None
    time.sleep(3.0)
    restantes = [pid for pid, visto in arvore.items()
                 if pid != programa.pid and visto and tempos_cpu([pid]).get(pid, (None,))[0] == visto[0]]
    for pid in restantes:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return {"codigo": codigo, "segundos": segundos, "processos": [f"{nomes[pid]}[{pid}]" for pid in restantes]}


def auto_teste():
    """The judgements on small made-up runs; 0 when all hold."""
    falhas = []

    def conferir(cond, o_que):
        if not cond:
            falhas.append(o_que)

    def m(*vistos, total=6):  # slides reached, each 2 s after the one before unless given as (t, slide)
        out, t = [], 0.0
        for v in vistos:
            t = v[0] if isinstance(v, tuple) else t + 2.0
            out.append((t, v[1] if isinstance(v, tuple) else v))
        return {"slides": out, "total": total}

    conferir(seguida(m(1, 2, 3, 4, 5, 6, (40.0, 2), 3)), "a clean first pass, sung again")
    conferir(seguida(m((0.0, 1), (12.0, 2), 3, 4, 5, 6)), "a slow start is no stall")
    conferir(not seguida(m(1, 2, 3, (35.0, 4), 5, 6)), "a first pass stalled at 3, ended by the second")
    conferir(not seguida(m(1, 2, 3, 2, 3, 4, 5, 6)), "a first pass that went back from 3")
    conferir(not seguida(m(1, 2, 3, 5, 6)), "slide 4 skipped (the chorus found again on 5)")
    conferir(not seguida(m(1, 2, 3, 4, 5)), "the last slide never reached")
    conferir(not seguida(m(1, 2, 3, 4, 5, 6, total=None)), "the song never seen on screen")
    conferir(seguida(m(1, 2, 3, 4, 5, total=5)), "a song of five slides")
    # A sawtooth (a 4-minute tooth climbing 20 MB) on a floor that does not move: two
    # samples a tooth apart differ by up to 20 MB, the low points not at all.
    serie = [(k / 6, 50 + 20 * ((k / 6) % 4) / 4) for k in range(6 * 30)]
    baixos = pontos_baixos(serie, 5, 5)
    conferir(len(baixos) == 5 and max(v for _, v in baixos) - min(v for _, v in baixos) < 1,
             f"a steady sawtooth has steady low points: {baixos}")
    subindo = [(x, y + 0.2 * x) for x, y in serie]  # the floor rises 12 MB/h
    inc = inclinacao(pontos_baixos(subindo, 5, 5))
    conferir(inc is not None and 10 < inc < 14, f"a rising floor shows in the low points' slope: {inc}")

    class Falso:
        def __init__(self):
            self.pids = [10, 11]

        def arvore(self):
            return self.pids

    vivos = {10: "sambriquel", 11: "WebKitWebProces", 12: "WebKitWebProces"}
    prog = Falso()
    a = Amostrador(prog, ler=lambda pid: {"pid": pid, "nome": vivos[pid], "rss_mb": 1, "pss_mb": 1,
                                          "uss_mb": 1, "anon_mb": 1, "fds": 1, "threads": 1},
                   tempos=lambda pids: {p: (p, 0) for p in pids})
    a.medir(0.0)
    prog.pids = [10, 12]
    a.medir(1.0)
    conferir([(r["nome"], r["de"], r["para"]) for r in a.reinicios] == [("WebKitWebProces", 11, 12)],
             f"a web process under a new pid is a restart: {a.reinicios}")
    for f in falhas:
        print(f"FALHOU: {f}")
    print(f"{'ok' if not falhas else 'falhas'}: auto-teste de culto_longo")
    return 1 if falhas else 0


def main():
    if sys.argv[1:] == ["--auto-teste"]:
        return auto_teste()
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build")
    ap.add_argument("--minutos", type=float, default=30.0, help="length of the run")
    ap.add_argument("--aquecimento", type=float, default=5.0, help="minutes left out of the report")
    ap.add_argument("--amostra", type=float, default=10.0, help="seconds between samples")
    ap.add_argument("--troca", type=float, default=60.0, help="seconds between songs")
    ap.add_argument("--queda", type=float, default=20.0, help="seconds Holyrics stays down")
    ap.add_argument("--quedas", type=int, default=2, help="how many times Holyrics goes down")
    ap.add_argument("--janela", type=float, default=5.0, help="minutes of each low-point window")
    ap.add_argument("--cpus", help="pin the program's tree with taskset (e.g. 6,7)")
    ap.add_argument("--programa", help="the program (default BUILD/sambriquel)")
    ap.add_argument("--json", help="also write the samples and the report to this file")
    args = ap.parse_args()

    # The outages, evenly spread over the measured part, each at the first song change
    # from its minute on.
    medido = args.minutos - args.aquecimento
    quedas_em = [args.aquecimento + medido * (k + 1) / (args.quedas + 1) for k in range(args.quedas)]
    musicas = []  # {"n", "letra", "inicio_min", "slides", "total", "queda", "inicial"}
    quedas = []
    linha_a_cada = 60.0  # seconds between printed sample lines
    with Palco(args.build, pares_args=["--longo"]) as palco:
        palco.escrever_ajustes(auto_start=True)
        runtime_antes = {p.name for p in palco.work.iterdir()}
        with Programa(palco, programa=args.programa, cpus=args.cpus) as programa:
            pronta = programa.esperar_log("interface pronta", 60)
            print(f"interface pronta em {pronta if pronta is None else round(pronta, 1)} s; "
                  f"carga da máquina {os.getloadavg()[0]:.1f} ({os.cpu_count()} núcleos)"
                  + (f", programa fixado em {args.cpus}" if args.cpus else ""), flush=True)
            amostrador = Amostrador(programa)
            t0 = time.monotonic()
            minuto = lambda: (time.monotonic() - t0) / 60.0
            fim = t0 + args.minutos * 60.0
            # pares_falsos starts with lyric 0 on screen.
            musicas.append({"n": 1, "letra": 0, "inicio_min": 0.0, "slides": [], "total": None, "inicial": True})
            proxima_troca = t0 + args.troca
            proxima_amostra = t0
            proxima_linha = t0
            proxima_olhada = t0

            def olhar():
                visto = no_holyrics(palco)
                if visto and visto[0]:
                    m = musicas[-1]
                    m["total"] = visto[1] or m["total"]
                    if not m["slides"] or m["slides"][-1][1] != visto[0]:
                        m["slides"].append((round((minuto() - m["inicio_min"]) * 60.0, 1), visto[0]))
                return visto

            while time.monotonic() < fim and programa.proc.poll() is None:
                agora = time.monotonic()
                if agora >= proxima_amostra:
                    procs = amostrador.medir(minuto())
                    if agora >= proxima_linha:
                        print(linha_de_amostra(minuto(), procs), flush=True)
                        proxima_linha += linha_a_cada
                    while proxima_amostra <= time.monotonic():  # a sample missed in an outage is skipped
                        proxima_amostra += args.amostra
                if agora >= proxima_olhada:
                    # Every slide change of the fake is seen: the program holds each slide a
                    # second or more.
                    olhar()
                    proxima_olhada = agora + 0.2
                if agora >= proxima_troca:
                    n = len(musicas) + 1
                    letra = (n - 1) % LETRAS
                    palco.comandar(f"letra {letra} s{n} Música {n}")
                    musicas.append({"n": n, "letra": letra, "inicio_min": minuto(), "slides": [], "total": None})
                    proxima_troca += args.troca
                    if len(quedas) < len(quedas_em) and minuto() >= quedas_em[len(quedas)]:
                        palco.comandar("parar")
                        queda = {"inicio_min": round(minuto(), 1), "musica": n}
                        musicas[-1]["queda"] = True
                        time.sleep(args.queda)
                        palco.comandar("voltar")
                        volta = time.monotonic()
                        # Back: the song on screen moves again.
                        movida = None
                        while time.monotonic() - volta < 40 and movida is None:
                            visto = olhar()
                            if visto and visto[0] and visto[0] > 1:
                                movida = round(time.monotonic() - volta, 1)
                            time.sleep(0.1)
                        queda["segundos_ate_mover"] = movida
                        quedas.append(queda)
                        print(f"{minuto():6.1f} min  Holyrics fora por {args.queda:.0f} s; de volta, "
                              f"a música andou " + ("—" if movida is None else f"em {movida} s"), flush=True)
                time.sleep(0.05)
            # The last song counts only when it had most of its minute.
            if time.monotonic() < proxima_troca - args.troca / 2:
                musicas.pop()
            vivo = programa.proc.poll() is None
            fechamento = fechar(palco, programa) if vivo else None
            logs = {"app_log_kib": palco.log.stat().st_size / 1024 if palco.log.exists() else 0,
                    "eventos_kib": sum(f.stat().st_size for f in (palco.dados / "logs").glob("*.jsonl")) / 1024}
        if fechamento is not None:
            fechamento["arquivos"] = sorted({p.name for p in palco.work.iterdir()} - runtime_antes
                                            - {"data", "config", "cache", "programa.saida"})

    print()
    print(f"programa {'rodando até o fim' if vivo else 'SAIU antes do fim'}; "
          f"carga da máquina no fim {os.getloadavg()[0]:.1f}")
    normais = [m for m in musicas if not m.get("queda") and not m.get("inicial")]
    boas = [m for m in normais if seguida(m)]
    print(f"músicas seguidas em ordem até o último slide: {len(boas)} de {len(normais)}"
          + ("" if len(boas) == len(normais) else
             "; não: " + ", ".join(f"{m['n']} (letra {m['letra']}, {vistos(m)}, de {m['total']})"
                                   for m in normais if m not in boas)))
    if musicas and musicas[0].get("inicial"):
        print(f"a primeira, já na tela ao começar: {vistos(musicas[0])}")
    for q in quedas:
        print(f"queda no minuto {q['inicio_min']:.1f} (música {q['musica']}): "
              + ("a música não andou em 40 s depois da volta" if q["segundos_ate_mover"] is None
                 else f"a música andou {q['segundos_ate_mover']} s depois da volta")
              + (f"; {vistos(musicas[q['musica'] - 1])}" if q["musica"] <= len(musicas) else ""))
    for r in amostrador.reinicios:
        print(f"REINICIADO no minuto {r['min']}: {r['nome']} (processo {r['de']} → {r['para']})")
    if fechamento is not None:
        sobras = fechamento["processos"] + fechamento["arquivos"]
        print("fechado com SIGTERM: " + ("não terminou em 15 s" if fechamento["codigo"] is None else
                                         f"terminou em {fechamento['segundos']} s (código {fechamento['codigo']})")
              + ("; nada ficou para trás" if not sobras else
                 "; ficaram: " + ", ".join(sobras)))
    print(f"logs: {logs['app_log_kib']:.1f} KiB de log do programa, {logs['eventos_kib']:.1f} KiB de eventos")
    linhas, dados = relatorio(amostrador.amostras, args.aquecimento, args.janela)
    print(f"depois do aquecimento ({args.aquecimento:g} min):")
    print("\n".join(linhas))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(
            {"args": vars(args), "musicas": musicas, "quedas": quedas, "reinicios": amostrador.reinicios,
             "fechamento": fechamento, "logs": logs, "vivo": vivo,
             "amostras": amostrador.amostras, "relatorio": dados}, ensure_ascii=False, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
