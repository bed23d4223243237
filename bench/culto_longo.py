#!/usr/bin/python3
"""A long service: the real program with the fakes for a set time, and whether anything grows.

The program runs under Xvfb with fresh folders (bench/programa_real.py), the assistant on
by itself, against the fake Holyrics and the fake recognition service of
tests/pares_falsos. A new song goes on screen every minute, the four lyrics of the fake in
turn (each different, the service singing each one through in some 12 s); at evenly spread
points of the measured part Holyrics stops answering for a while and comes back, in turn
in two ways: its port closes and the song changes while it is down (the program sees the
song only once it is back), or it answers the poll that sees the new song and then
nothing more (the program is reading the song's slides when it stops). Every 10 s it samples the whole process tree
(the program and each WebKit helper): RSS, PSS, USS, anonymous memory, descriptors,
threads and CPU. At the end the program is asked to close as a logout does, and what it
left behind is checked.

    bench/culto_longo.py BUILD_DIR [--minutos 30] [--aquecimento 5] [--amostra 10]
                         [--troca 60] [--queda 20] [--quedas 2] [--janela 5]
                         [--cpus LIST] [--programa PATH] [--json FILE]

What it prints:
- per song, the slides in the order they were reached. A song counts as followed when its
  first pass (until the slide first goes back, as it does when the service sings the song
  again) reached every slide from the first to the last in order, one at a time, with no
  slide held longer than the service ever pauses (slide 1 counted from the song change: a
  first singing lost on slide 1 and followed only when sung again is no pass); the first
  song (on screen before the run starts) and a song whose minute held an outage are
  listed apart.
- per outage, how it began (whether the program had seen the song: its own event log
  says), the seconds from Holyrics answering again to the program following the song and
  to the song on screen moving.
- per process and figure, the low point of each window of --janela minutes after the
  warm-up, and the change from the first window's low point to the last's (with its slope).
  The web process's memory is a sawtooth (its heaps fill and are collected every few
  minutes): a difference between two samples says where in the tooth they fell; a rise of
  the low points is what stays.
- a helper process that ended and another of its name that began after it (a web process
  restarted by WebKit after a crash): flagged, with the minute; one that ended with none to
  follow it, or began with none before it, is noted. Processes are told apart by pid and
  start time, never by name (two web processes share one).
- after the close: whether the program ended, in how long, any of its processes still
  running, and what the run left in each of its folders, compared with before the program
  started: the runtime folder and the temp folder (TMPDIR, the stage's own) should hold
  nothing new; in the data, config and cache folders what the program and WebKit keep is
  listed, and sockets, FIFOs, temporaries (".tmp", ".part", "~") and lock files are
  named as left behind. Files the tree held open in the system's temp folders (/tmp,
  /var/tmp, /dev/shm) and that outlived it are named too.

PSS shares each library page among every process that maps it and USS counts the pages no
other process maps, so both move when other programs with the same libraries (other
WebKit windows) come and go: when they unmap them, this process's share of those pages
grows and so does its PSS, and pages only it still maps become unique to it, so its USS
grows too. Anonymous memory (heaps, stacks) does neither: on a busy machine a leak shows
there. All are printed. It reports; it does not judge.
"""
import argparse
import datetime
import json
import os
import pathlib
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from programa_real import Palco, Programa, amostra, descendentes, tempos_cpu  # noqa: E402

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
# Slide 1 is held from the song change: the program sees the song within a poll and the
# service sings its first line a second after it is asked, so a longer hold there is a
# first singing lost.
PAUSA_MAX_S = 8.0


def primeira_passada(vistos):
    """The slides of the first pass, from (seconds since the song change, slide) changes:
    until the slide first goes back or a slide holds longer than PAUSA_MAX_S (the first
    slide from the song change on)."""
    out = []
    for k, (t, s) in enumerate(vistos):
        desde = vistos[k - 1][0] if k > 1 else 0.0
        if out and (s < out[-1] or t - desde > PAUSA_MAX_S):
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


# The system's temp folders: a file the tree holds open there and that outlives it was
# left behind by a part that does not follow TMPDIR.
TEMPS_DO_SISTEMA = ("/tmp/", "/var/tmp/", "/dev/shm/")


def abertos_em_temp(pid, fora_de=None):
    """Paths in the system's temp folders that a process holds open or mapped, leaving out
    those under `fora_de` (the stage's own folder)."""
    caminhos = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                caminhos.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                pass
        with open(f"/proc/{pid}/maps") as f:
            for linha in f:
                partes = linha.split(maxsplit=5)
                if len(partes) == 6:
                    caminhos.add(partes[5].strip())
    except OSError:
        pass
    out = set()
    for c in caminhos:
        c = c.removesuffix(" (deleted)")
        if c.startswith(TEMPS_DO_SISTEMA) and not (fora_de and c.startswith(str(fora_de) + "/")):
            out.add(c)
    return out


class Amostrador:
    """Samples of the tree. A process is known by its pid and start time (pids are reused)
    and labelled "name[pid]"; a helper that ended is paired with the next one of its name
    that began (a restart), else noted as ended; one that began with none to replace is
    noted as new."""

    def __init__(self, programa, ler=amostra, tempos=tempos_cpu, abertos=lambda pid: set(), dizer=print):
        self.programa = programa
        self._ler, self._tempos, self._abertos, self._dizer = ler, tempos, abertos, dizer
        self.amostras = []  # {"min", "carga", "procs": {rótulo: figures with "pid"}}
        self.reinicios = []  # {"nome", "de", "para", "min"}
        self.novos = []  # {"nome", "pid", "min"}: began with no helper of its name ended before
        self.em_temp = set()  # paths the tree held open in the system's temp folders
        self._terminados = []  # {"nome", "pid", "min"}: ended, no successor yet
        self._vivos = None  # {(pid, start): nome} at the last sample
        self._cpu_antes = None
        self._t_antes = None

    @property
    def fins(self):
        """Helpers that ended with none of their name after them."""
        return list(self._terminados)

    def medir(self, minuto):
        pids = self.programa.arvore()
        agora = time.monotonic()
        cpu = self._tempos(pids)
        procs, vivos = {}, {}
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
            vivos[(pid, cpu[pid][0])] = a["nome"]
            procs[f"{a['nome']}[{pid}]"] = a
            self.em_temp |= self._abertos(pid)
        if self._vivos is not None:
            self._comparar(self._vivos, vivos, minuto)
        self._vivos = vivos
        self._cpu_antes, self._t_antes = cpu, agora
        self.amostras.append({"min": minuto, "carga": os.getloadavg()[0], "procs": procs})
        return procs

    def _comparar(self, antes, agora, minuto):
        for chave, nome in antes.items():
            if chave not in agora:
                self._terminados.append({"nome": nome, "pid": chave[0], "min": round(minuto, 1)})
                self._dizer(f"{minuto:6.1f} min  TERMINOU: {nome}[{chave[0]}]", flush=True)
        for chave, nome in agora.items():
            if chave in antes:
                continue
            fim = next((f for f in self._terminados if f["nome"] == nome), None)
            if fim is None:
                self.novos.append({"nome": nome, "pid": chave[0], "min": round(minuto, 1)})
                self._dizer(f"{minuto:6.1f} min  NOVO: {nome}[{chave[0]}]", flush=True)
                continue
            self._terminados.remove(fim)
            self.reinicios.append({"nome": nome, "de": fim["pid"], "para": chave[0], "min": round(minuto, 1)})
            self._dizer(f"{minuto:6.1f} min  REINICIADO: {nome} era o processo {fim['pid']}, agora {chave[0]}",
                        flush=True)


def linha_de_amostra(minuto, procs):
    partes = []
    for rotulo, a in procs.items():
        cpu = "" if a["cpu"] is None else f" {a['cpu']:.1f}%"
        partes.append(f"{rotulo} PSS {a['pss_mb']:.1f} USS {a['uss_mb']:.1f} anôn {a['anon_mb']:.1f} "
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
        d = {"amostras": len(serie), "de_min": serie[0][0], "ate_min": serie[-1][0], "pid": serie[0][1]["pid"]}
        texto = [f"{nome}: {len(serie)} amostras de "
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


def fechar(programa, limite=15.0, espera=3.0):
    """Asks the program to close as a logout does (SIGTERM) and checks which of its
    processes are still running `espera` seconds after it ended (or after `limite`, when it
    did not end). Whatever is left is then ended by the harness."""
    arvore = {pid: tempos_cpu([pid]).get(pid) for pid in programa.arvore()}
    nomes = {pid: amostra(pid)["nome"] for pid in arvore}
    t0 = time.monotonic()
    programa.proc.send_signal(signal.SIGTERM)
    try:
        codigo = programa.proc.wait(limite)
        segundos = round(time.monotonic() - t0, 1)
    except Exception:  # noqa: BLE001 (subprocess.TimeoutExpired)
        codigo, segundos = None, None
    time.sleep(espera)
    restantes = [pid for pid, visto in arvore.items()
                 if pid != programa.pid and visto and tempos_cpu([pid]).get(pid, (None,))[0] == visto[0]]
    for pid in restantes:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return {"codigo": codigo, "segundos": segundos, "processos": [f"{nomes[pid]}[{pid}]" for pid in restantes]}


def _tipo(st):
    for teste, nome in ((stat.S_ISDIR, "pasta"), (stat.S_ISREG, "arquivo"), (stat.S_ISSOCK, "socket"),
                        (stat.S_ISFIFO, "fifo"), (stat.S_ISLNK, "link")):
        if teste(st.st_mode):
            return nome
    return "outro"


def retrato(raiz, sem=()):
    """{path relative to `raiz`: (kind, size)} of everything under it (links not followed),
    leaving out the top-level entries named in `sem`."""
    raiz = pathlib.Path(raiz)
    out = {}
    if not raiz.is_dir():
        return out
    for pasta, subpastas, arquivos in os.walk(raiz):
        if pathlib.Path(pasta) == raiz:
            subpastas[:] = [d for d in subpastas if d not in sem]
            arquivos = [f for f in arquivos if f not in sem]
        for nome in subpastas + arquivos:
            caminho = pathlib.Path(pasta) / nome
            try:
                st = caminho.lstat()
            except OSError:
                continue
            tipo = _tipo(st)
            out[str(caminho.relative_to(raiz))] = (tipo, st.st_size if tipo == "arquivo" else 0)
    return out


def temporario(caminho, tipo):
    """Whether an entry is of the kind that should not outlive the program that made it: a
    socket, a FIFO, a temporary of an atomic write or a download, a lock, a journal."""
    nome = pathlib.PurePath(caminho).name
    return (tipo in ("socket", "fifo") or ".tmp" in nome or nome.endswith((".part", "~", ".lock", "-journal"))
            or nome in ("lock", "LOCK"))


def sobras(antes, depois, tudo_sobra):
    """What a run left in one folder, from its snapshots before and after: the entries that
    are new or changed size, and among them those left behind (every one where
    `tudo_sobra`, as in the runtime and temp folders; else the temporaries)."""
    novos = sorted(c for c, v in depois.items() if antes.get(c) != v)
    deixados = [c for c in novos if tudo_sobra or temporario(c, depois[c][0])]
    # A left-behind folder is named, not everything in it.
    deixados = [c for c in deixados if not any(c.startswith(d + "/") for d in deixados)]
    return {"novos": novos, "deixados": deixados}


def resumo_de_novos(novos, mostrar=6):
    """New entries grouped by their first two path components: "a/b (12), c"."""
    grupos = {}
    for c in novos:
        chave = "/".join(pathlib.PurePath(c).parts[:2])
        grupos[chave] = grupos.get(chave, 0) + 1
    partes = [f"{k} ({n})" if n > 1 else k for k, n in sorted(grupos.items())]
    return ", ".join(partes[:mostrar]) + (f" e mais {len(partes) - mostrar}" if len(partes) > mostrar else "")


def pastas_do_palco(palco):
    """The folders of a run, each with whether anything new in it is left behind: the
    runtime folder (the stage's root, without the other folders in it), the temp folder,
    and the data, config and cache folders."""
    raiz = palco.work
    return {
        "execução": (raiz, ("data", "config", "cache", "tmp", "programa.saida"), True),
        "temporária": (palco.temp, (), True),
        "dados": (raiz / "data", (), False),
        "config": (raiz / "config", (), False),
        "cache": (raiz / "cache", (), False),
    }


def retratos(pastas):
    return {nome: retrato(raiz, sem) for nome, (raiz, sem, _) in pastas.items()}


def ate_mover(olhar, limite=40.0, relogio=time.monotonic, dormir=time.sleep):
    """Seconds until the slide on screen differs from the first one seen (the song moved),
    or None after `limite` seconds. `olhar` gives (slide, total), or None while the program
    on the other side does not answer."""
    inicio = relogio()
    primeiro = None
    while relogio() - inicio < limite:
        visto = olhar()
        slide = visto[0] if visto else None
        if slide:
            if primeiro is None:
                primeiro = slide
            elif slide != primeiro:
                return round(relogio() - inicio, 1)
        dormir(0.1)
    return None


def eventos_do_programa(dados):
    """The program's own event log (every day file), each event with "_t", its time as
    seconds since the epoch."""
    out = []
    for arquivo in sorted((pathlib.Path(dados) / "logs").glob("*.jsonl")):
        for linha in arquivo.read_text(errors="replace").splitlines():
            try:
                e = json.loads(linha)
                e["_t"] = datetime.datetime.strptime(e["ts"], "%Y-%m-%dT%H:%M:%S.%f").timestamp()
            except (ValueError, KeyError, TypeError):
                continue
            out.append(e)
    return out


def retomada(eventos, nome, troca, volta):
    """For an outage over the song `nome`, shown at `troca` and with the program on the
    other side answering again at `volta` (seconds since the epoch): whether the program saw
    the song before the return (a "troca_musica" for it), and the seconds from the return
    to its "song_start", or None."""
    vista = any(e.get("type") == "troca_musica" and e.get("nome") == nome and troca <= e["_t"] < volta
                for e in eventos)
    inicios = [e["_t"] for e in eventos if e.get("type") == "song_start" and e.get("name") == nome
               and e["_t"] >= volta]
    return {"vista_antes": vista, "segundos_ate_seguir": round(min(inicios) - volta, 1) if inicios else None}


class _Arvore:
    """A process of the self-test with the tree and close handle that Programa gives."""

    def __init__(self, codigo):
        self.proc = subprocess.Popen([sys.executable, "-c", codigo])
        self.pid = self.proc.pid

    def arvore(self):
        return descendentes(self.pid)

    def esperar_filhos(self, n, limite=10.0):
        fim = time.monotonic() + limite
        while len(self.arvore()) < n + 1 and time.monotonic() < fim:
            time.sleep(0.02)

    def acabar(self):
        for pid in self.arvore():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.proc.wait()


def _sumiu(pid, limite=3.0):
    fim = time.monotonic() + limite
    while pid in tempos_cpu([pid]) and time.monotonic() < fim:
        time.sleep(0.02)
    return pid not in tempos_cpu([pid])


def _teste_do_fechamento(conferir):
    """fechar() on real processes: one that leaves a helper running, one that takes its
    helper along, one that does not end."""
    filho = "import signal, subprocess, sys, time\nfilho = subprocess.Popen(['sleep', '30'])\n"
    casos = (
        ("leaves its helper running", filho + "signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))\n", 0, True),
        ("takes its helper along", filho + "def fim(*a):\n    filho.kill(); filho.wait(); sys.exit(0)\n"
                                            "signal.signal(signal.SIGTERM, fim)\n", 0, False),
        ("does not end", filho + "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n", None, True),
    )
    for nome, codigo, saida, sobra in casos:
        prog = _Arvore(codigo + "time.sleep(30)\n")
        try:
            prog.esperar_filhos(1)
            filhos = [pid for pid in prog.arvore() if pid != prog.pid]
            r = fechar(prog, limite=1.0, espera=0.3)
        finally:
            prog.acabar()
        conferir(r["codigo"] == saida, f"the close of a program that {nome}: exit {r['codigo']}")
        esperado = [f"sleep[{pid}]" for pid in filhos] if sobra else []
        conferir(r["processos"] == esperado and filhos and all(_sumiu(pid) for pid in filhos),
                 f"the close of a program that {nome}: left {r['processos']}, helpers {filhos}")


def _teste_das_sobras(conferir):
    """retrato() and sobras() on a real folder: what is kept, what is left behind."""
    with tempfile.TemporaryDirectory() as d:
        raiz = pathlib.Path(d)
        (raiz / "settings.json").write_text("{}")
        (raiz / "dos pares").mkdir()
        antes = retrato(raiz, sem=("dos pares",))
        (raiz / "settings.json").write_text('{"onboarded": true}')
        (raiz / "settings.json.tmp.x1Yz").write_text("{")
        (raiz / "logs").mkdir()
        (raiz / "logs" / "2024-05-01.jsonl").write_text("{}\n")
        (raiz / "modelos").mkdir()
        (raiz / "modelos" / "leitura.onnx.part").write_bytes(b"0" * 10)
        (raiz / "fila").mkdir()
        os.mkfifo(raiz / "fila" / "entrada")
        (raiz / "dos pares" / "pulse").write_text("")
        tomada = socket.socket(socket.AF_UNIX)
        try:
            tomada.bind(str(raiz / "ipc"))
            depois = retrato(raiz, sem=("dos pares",))
        finally:
            tomada.close()
        dados = sobras(antes, depois, tudo_sobra=False)
        conferir(dados["novos"] == ["fila", "fila/entrada", "ipc", "logs", "logs/2024-05-01.jsonl", "modelos",
                                    "modelos/leitura.onnx.part", "settings.json", "settings.json.tmp.x1Yz"],
                 f"new and changed entries, without a folder left out: {dados['novos']}")
        conferir(dados["deixados"] == ["fila/entrada", "ipc", "modelos/leitura.onnx.part", "settings.json.tmp.x1Yz"],
                 f"a FIFO, a socket and temporaries are left behind, the rest kept: {dados['deixados']}")
        execucao = sobras(antes, depois, tudo_sobra=True)
        conferir(execucao["deixados"] == ["fila", "ipc", "logs", "modelos", "settings.json", "settings.json.tmp.x1Yz"],
                 f"in the runtime folder everything new is left behind, a folder once: {execucao['deixados']}")
        conferir(sobras(antes, antes, tudo_sobra=True) == {"novos": [], "deixados": []}, "nothing new, nothing left")
        # A file this process holds open in the system's temp folder is seen, unless it is
        # under the stage's own folder.
        with tempfile.NamedTemporaryFile(prefix="culto-longo-", dir="/tmp") as aberto:
            vistos = abertos_em_temp(os.getpid())
            fora = abertos_em_temp(os.getpid(), fora_de="/tmp")
        conferir(aberto.name in vistos and aberto.name not in fora,
                 f"an open file in /tmp is seen, and not under the stage's folder: {aberto.name} in {sorted(vistos)}")


def _teste_das_quedas(conferir):
    """ate_mover() on a scripted screen and clock; retomada() on made-up events."""

    class Relogio:
        def __init__(self):
            self.t = 0.0

        def __call__(self):
            return self.t

        def dormir(self, s):
            self.t += s

    casos = (
        ("moves 2.4 s after the return", [(0.0, (1, 6)), (2.4, (2, 6))], 2.4),
        ("not answering at first, then moving", [(0.0, None), (1.0, (1, 6)), (5.0, (2, 6))], 5.0),
        ("already past slide 1, moving on", [(0.0, (3, 6)), (1.5, (4, 6))], 1.5),
        ("never moving", [(0.0, (1, 6))], None),
        ("never answering", [(0.0, None)], None),
    )
    for nome, roteiro, esperado in casos:
        r = Relogio()
        olhar = lambda: [v for t, v in roteiro if t <= r.t + 1e-9][-1]
        obtido = ate_mover(olhar, limite=40.0, relogio=r, dormir=r.dormir)
        conferir(obtido == esperado, f"outage timing, {nome}: {obtido}")

    with tempfile.TemporaryDirectory() as d:
        logs = pathlib.Path(d) / "logs"
        logs.mkdir()
        t = lambda s: datetime.datetime.fromtimestamp(1_700_000_000 + s).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3]
        linhas = [{"ts": t(-50), "type": "troca_musica", "nome": "Música 7"},  # an earlier showing
                  {"ts": t(0.3), "type": "troca_musica", "nome": "Música 7"},
                  {"ts": t(20.0), "type": "song_start", "name": "Música 6"},
                  {"ts": t(21.4), "type": "song_start", "name": "Música 7"},
                  {"ts": t(50.0), "type": "song_start", "name": "Música 7"}]
        (logs / "dia.jsonl").write_text("\n".join(json.dumps(e) for e in linhas) + "\nnão é json\n{}\n")
        eventos = eventos_do_programa(d)
        conferir(len(eventos) == len(linhas), f"the event log read, its bad lines skipped: {len(eventos)}")
        casos = (
            ("seen before, followed 1.4 s after", "Música 7", 0.0, 20.0, {"vista_antes": True, "segundos_ate_seguir": 1.4}),
            ("not seen before the return", "Música 7", 1.0, 20.0, {"vista_antes": False, "segundos_ate_seguir": 1.4}),
            ("never followed after the return", "Música 8", 0.0, 20.0, {"vista_antes": False, "segundos_ate_seguir": None}),
        )
        for nome, musica, troca, volta, esperado in casos:
            obtido = retomada(eventos, musica, 1_700_000_000 + troca, 1_700_000_000 + volta)
            conferir(obtido == esperado, f"outage resumption, {nome}: {obtido}")


def _teste_do_amostrador(conferir):
    """Processes told apart by pid and start time, whatever their names."""
    casos = (
        ("one of two web processes ends", [{10: (1, "sambriquel"), 11: (2, "Web"), 12: (3, "Web")},
                                           {10: (1, "sambriquel"), 12: (3, "Web")}],
         [], [("Web", 11)], []),
        ("a web process under a new pid", [{10: (1, "sambriquel"), 11: (2, "Web")},
                                           {10: (1, "sambriquel"), 12: (5, "Web")}],
         [("Web", 11, 12)], [], []),
        ("a pid reused by a new web process", [{10: (1, "sambriquel"), 11: (2, "Web")},
                                               {10: (1, "sambriquel"), 11: (9, "Web")}],
         [("Web", 11, 11)], [], []),
        ("ended in one interval, back in the next", [{10: (1, "sambriquel"), 11: (2, "Web")},
                                                     {10: (1, "sambriquel")},
                                                     {10: (1, "sambriquel"), 13: (7, "Web")}],
         [("Web", 11, 13)], [], []),
        ("a helper that began", [{10: (1, "sambriquel")}, {10: (1, "sambriquel"), 11: (4, "Net")}],
         [], [], [("Net", 11)]),
    )
    for nome, amostras, reinicios, fins, novos in casos:
        atual = {}

        class Falso:
            def arvore(self):
                return list(atual)

        a = Amostrador(Falso(), ler=lambda pid: {"pid": pid, "nome": atual[pid][1], "rss_mb": 1, "pss_mb": 1,
                                                 "uss_mb": 1, "anon_mb": 1, "fds": 1, "threads": 1},
                       tempos=lambda pids: {p: (atual[p][0], 0) for p in pids}, dizer=lambda *_, **__: None)
        for k, vivos in enumerate(amostras):
            atual.clear()
            atual.update(vivos)
            procs = a.medir(float(k))
        obtido = ([(r["nome"], r["de"], r["para"]) for r in a.reinicios], [(f["nome"], f["pid"]) for f in a.fins],
                  [(n["nome"], n["pid"]) for n in a.novos])
        conferir(obtido == (reinicios, fins, novos), f"{nome}: restarts, ends, new {obtido}")
        conferir(sorted(procs) == sorted(f"{v[1]}[{pid}]" for pid, v in amostras[-1].items()),
                 f"{nome}: each process labelled by its name and pid: {sorted(procs)}")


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

    casos = (
        ("a clean first pass, sung again", m(1, 2, 3, 4, 5, 6, (40.0, 2), 3), True),
        ("a start within the bound", m((0.2, 1), (7.5, 2), 3, 4, 5, 6), True),
        ("a first singing lost on slide 1, followed when sung again", m((0.2, 1), (14.0, 2), 3, 4, 5, 6), False),
        ("slide 1 seen late and held past the bound", m((6.0, 1), (8.5, 2), 3, 4, 5, 6), False),
        ("a first pass stalled at 3, ended by the second", m(1, 2, 3, (35.0, 4), 5, 6), False),
        ("a first pass that went back from 3", m(1, 2, 3, 2, 3, 4, 5, 6), False),
        ("slide 4 skipped (the chorus found again on 5)", m(1, 2, 3, 5, 6), False),
        ("the last slide never reached", m(1, 2, 3, 4, 5), False),
        ("the song never seen on screen", m(1, 2, 3, 4, 5, 6, total=None), False),
        ("a song of five slides", m(1, 2, 3, 4, 5, total=5), True),
    )
    for nome, musica, esperado in casos:
        conferir(seguida(musica) == esperado, f"{nome}: followed is {not esperado}")
    # A sawtooth (a 4-minute tooth climbing 20 MB) on a floor that does not move: two
    # samples a tooth apart differ by up to 20 MB, the low points not at all.
    serie = [(k / 6, 50 + 20 * ((k / 6) % 4) / 4) for k in range(6 * 30)]
    baixos = pontos_baixos(serie, 5, 5)
    conferir(len(baixos) == 5 and max(v for _, v in baixos) - min(v for _, v in baixos) < 1,
             f"a steady sawtooth has steady low points: {baixos}")
    subindo = [(x, y + 0.2 * x) for x, y in serie]  # the floor rises 12 MB/h
    inc = inclinacao(pontos_baixos(subindo, 5, 5))
    conferir(inc is not None and 10 < inc < 14, f"a rising floor shows in the low points' slope: {inc}")
    _teste_do_amostrador(conferir)
    _teste_das_quedas(conferir)
    _teste_das_sobras(conferir)
    _teste_do_fechamento(conferir)
    for f in falhas:
        print(f"FALHOU: {f}")
    print(f"{'ok' if not falhas else 'falhas'}: auto-teste de culto_longo")
    return 1 if falhas else 0


# The two ways Holyrics goes down, in turn: its port closes and the song changes while it
# is down (the program sees the song only once it is back), or it answers the poll that
# sees the new song and then nothing (the program is reading the song's slides when it
# stops).
QUEDAS = (("parar", "a música trocada com a porta fechada"),
          ("calar", "sem resposta à leitura dos slides da música nova"))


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
    ap.add_argument("--quedas", type=int, default=2,
                    help="how many times Holyrics goes down (the two ways in turn)")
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
        pastas = pastas_do_palco(palco)
        antes = retratos(pastas)
        with Programa(palco, programa=args.programa, cpus=args.cpus) as programa:
            pronta = programa.esperar_log("interface pronta", 60)
            print(f"interface pronta em {pronta if pronta is None else round(pronta, 1)} s; "
                  f"carga da máquina {os.getloadavg()[0]:.1f} ({os.cpu_count()} núcleos)"
                  + (f", programa fixado em {args.cpus}" if args.cpus else ""), flush=True)
            amostrador = Amostrador(programa, abertos=lambda pid: abertos_em_temp(pid, palco.work))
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
                    cai = len(quedas) < len(quedas_em) and minuto() >= quedas_em[len(quedas)]
                    comando, como = QUEDAS[len(quedas) % len(QUEDAS)]
                    if cai:
                        palco.comandar(comando)
                    troca = time.time()
                    palco.comandar(f"letra {letra} s{n} Música {n}")
                    musicas.append({"n": n, "letra": letra, "inicio_min": minuto(), "slides": [], "total": None})
                    proxima_troca += args.troca
                    if cai:
                        queda = {"inicio_min": round(minuto(), 1), "musica": n, "como": como, "troca": troca}
                        musicas[-1]["queda"] = True
                        time.sleep(args.queda)
                        palco.comandar("voltar")
                        queda["volta"] = time.time()
                        queda["segundos_ate_mover"] = movida = ate_mover(olhar)
                        quedas.append(queda)
                        print(f"{minuto():6.1f} min  Holyrics fora por {args.queda:.0f} s ({como}); de volta, "
                              f"a música andou " + ("—" if movida is None else f"em {movida} s"), flush=True)
                time.sleep(0.05)
            # The last song counts only when it had most of its minute.
            if time.monotonic() < proxima_troca - args.troca / 2:
                musicas.pop()
            vivo = programa.proc.poll() is None
            fechamento = fechar(programa) if vivo else None
            logs = {"app_log_kib": palco.log.stat().st_size / 1024 if palco.log.exists() else 0,
                    "eventos_kib": sum(f.stat().st_size for f in (palco.dados / "logs").glob("*.jsonl")) / 1024}
        depois = retratos(pastas)
        eventos = eventos_do_programa(palco.dados)
    deixado = {nome: sobras(antes[nome], depois[nome], pastas[nome][2]) for nome in pastas}
    em_temp = sorted(c for c in amostrador.em_temp if os.path.lexists(c))
    for q in quedas:
        q.update(retomada(eventos, f"Música {q['musica']}", q["troca"], q["volta"]))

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
        seguir = q["segundos_ate_seguir"]
        print(f"queda no minuto {q['inicio_min']:.1f} (música {q['musica']}, {q['como']}; o programa "
              + ("já tinha visto a música" if q["vista_antes"] else "ainda não tinha visto a música")
              + "): " + ("não voltou a segui-la" if seguir is None else f"voltou a segui-la {seguir} s depois da volta")
              + ", " + ("a música não andou em 40 s" if q["segundos_ate_mover"] is None
                        else f"a música andou {q['segundos_ate_mover']} s depois da volta")
              + (f"; {vistos(musicas[q['musica'] - 1])}" if q["musica"] <= len(musicas) else ""))
    for r in amostrador.reinicios:
        print(f"REINICIADO no minuto {r['min']}: {r['nome']} (processo {r['de']} → {r['para']})")
    for f in amostrador.fins:
        print(f"TERMINOU no minuto {f['min']}: {f['nome']} (processo {f['pid']}), sem outro no lugar")
    for n in amostrador.novos:
        print(f"NOVO no minuto {n['min']}: {n['nome']} (processo {n['pid']})")
    if fechamento is not None:
        sobrou = fechamento["processos"] + [f"{nome}: {c}" for nome, d in deixado.items() for c in d["deixados"]] + em_temp
        print("fechado com SIGTERM: " + ("não terminou em 15 s" if fechamento["codigo"] is None else
                                         f"terminou em {fechamento['segundos']} s (código {fechamento['codigo']})")
              + ("; nada ficou para trás" if not sobrou else "; ficaram: " + ", ".join(sobrou)))
    for nome, d in deixado.items():
        guardados = [c for c in d["novos"] if c not in d["deixados"]]
        if guardados:
            print(f"  gravado na pasta {nome} e guardado: {resumo_de_novos(guardados)}")
    print(f"logs: {logs['app_log_kib']:.1f} KiB de log do programa, {logs['eventos_kib']:.1f} KiB de eventos")
    linhas, dados = relatorio(amostrador.amostras, args.aquecimento, args.janela)
    print(f"depois do aquecimento ({args.aquecimento:g} min):")
    print("\n".join(linhas))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(
            {"args": vars(args), "musicas": musicas, "quedas": quedas, "reinicios": amostrador.reinicios,
             "fins": amostrador.fins, "novos": amostrador.novos, "fechamento": fechamento, "sobras": deixado,
             "abertos_em_temp": em_temp, "logs": logs, "vivo": vivo,
             "amostras": amostrador.amostras, "relatorio": dados}, ensure_ascii=False, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
