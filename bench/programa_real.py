"""The real program under Xvfb, with fresh folders and the project's fakes, and what its
whole process tree (the program and every WebKit helper it started) costs.

Used by the footprint benchmark, the soak run and the real-window test. Typical use:

    import sys; sys.path.insert(0, "<source>/bench")
    from programa_real import Palco, Programa, resumo

    with Palco(build_dir) as palco:             # Xvfb, tests/pares_falsos, fresh XDG folders
        palco.escrever_ajustes(auto_start=True)  # settings.json aimed at the fakes (optional:
                                                 # without it the program starts on first run)
        with Programa(palco, cpus="2") as p:    # exec'd directly (no WebDriver), pinned by taskset
            t = p.esperar_log("interface pronta", 30)   # seconds from exec, or None
            m = p.medir(15)                     # the whole tree over a 15 s window
            print(resumo(m))

    bench/programa_real.py --auto-teste BUILD_DIR   # a stage entered and left leaves nothing

Palco(build_dir, tela="1600x1000x24", pares_args=())
    pares_args go to tests/pares_falsos ("--longo" for a long run)
    .env        environment for anything that should see this stage (DISPLAY, XDG_*, PULSE_*,
                SAMBRIQUEL_SERVER aimed at the fake recognition service)
    .peers      the fakes' addresses: holyrics_port, holyrics_token, asr_base, asr_token,
                pulse_server, pulse_cookie
    .dados      the program's data folder (settings.json, sambriquel.log)
    .work       the temporary root, removed on exit: the runtime folder itself, with the
                data, config and cache folders and the temp folder (TMPDIR) inside it
    .temp       the temp folder of the program and the fakes (.work / "tmp")
    .sobras_dos_pares  after exit: what the fakes left in the temp folder (it should be
                nothing: they clean up once their input closes)
    .comandar(linha)  a line to tests/pares_falsos (another song, the presentation program
                stopped or back: see that file), once it has answered
    .display    the X display (":N") of the stage's Xvfb
    .escrever_ajustes(pasta=None, **mais)  writes settings.json: onboarded, Holyrics at the
                fake, the fake account's token, Bible following on, assistant not started by
                itself; keyword arguments override or add keys. pasta: another data folder
                (created if missing) for a second program on the same stage, instead of .dados
    .log        .dados / "sambriquel.log"

Programa(palco, programa=None, cpus=None, args=())
    .pid        the program's process id
    .inicio     time.time() just before exec
    .esperar_log(texto, limite)  seconds from exec to the first log line containing texto
                (from the line's own timestamp), or None after limite seconds
    .arvore()   pids of the program and all its descendants
    .medir(janela)  samples the tree: dict with
                cpu      % of one core used by the whole tree over the window (CPU time of
                         processes alive at its end; one that exited inside it is not counted)
                rss_mb, pss_mb, uss_mb, anon_mb   summed over the tree at the window's end
                         (smaps_rollup). PSS and USS move when other programs mapping the
                         same libraries come and go (PSS shares their pages, USS counts
                         those left to this process); anonymous memory (heaps, stacks) does
                         not, and is where a leak shows on a busy machine
                fds, threads     summed likewise
                processos        one dict per process: pid, nome, cpu, rss_mb, pss_mb, fds, threads
    .parar()    SIGTERM, then SIGKILL to whatever of the tree is left (also on exit of `with`)

amostra(pids) / tempos_cpu(pids) are the lower-level readers, for other samplers.
"""
import datetime
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

_TICK = os.sysconf("SC_CLK_TCK")


def _stat(pid):
    """(name, ppid, utime+stime ticks, start time ticks) of a process, or None."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    rest = text[text.rindex(")") + 2:].split()
    # rest[0] is field 3 (state): utime and stime are fields 14 and 15, starttime 22.
    return name, int(rest[1]), int(rest[11]) + int(rest[12]), int(rest[19])


def descendentes(raiz):
    """The root and every process below it (by parent links in /proc)."""
    filhos = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            s = _stat(int(entry.name))
            if s:
                filhos.setdefault(s[1], []).append(int(entry.name))
    out, fila = [], [raiz]
    while fila:
        pid = fila.pop()
        if _stat(pid) is None:
            continue
        out.append(pid)
        fila.extend(filhos.get(pid, []))
    return out


def tempos_cpu(pids):
    """{pid: (starttime, cpu ticks)} of the processes still alive."""
    out = {}
    for pid in pids:
        s = _stat(pid)
        if s:
            out[pid] = (s[3], s[2])
    return out


def _campos(path, nomes):
    out = {}
    try:
        for line in pathlib.Path(path).read_text().splitlines():
            key, _, value = line.partition(":")
            if key in nomes:
                out[key] = int(value.split()[0])
    except OSError:
        pass
    return out


def amostra(pid):
    """Memory, descriptors and threads of one process (sizes in MB)."""
    mem = _campos(f"/proc/{pid}/smaps_rollup", ("Rss", "Pss", "Private_Clean", "Private_Dirty", "Anonymous"))
    status = _campos(f"/proc/{pid}/status", ("Threads",))
    try:
        fds = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        fds = 0
    s = _stat(pid)
    return {"pid": pid, "nome": s[0] if s else "?", "rss_mb": mem.get("Rss", 0) / 1024,
            "pss_mb": mem.get("Pss", 0) / 1024,
            "uss_mb": (mem.get("Private_Clean", 0) + mem.get("Private_Dirty", 0)) / 1024,
            "anon_mb": mem.get("Anonymous", 0) / 1024, "fds": fds, "threads": status.get("Threads", 0)}


def resumo(m):
    """One line: the tree's CPU and memory, then each process."""
    partes = [f"{p['nome']} {p['cpu']:.1f}% {p['pss_mb']:.0f} MB" for p in m["processos"]]
    return (f"CPU {m['cpu']:.1f}% de um núcleo, RSS {m['rss_mb']:.0f} MB, PSS {m['pss_mb']:.0f} MB, "
            f"{m['fds']} descritores, {m['threads']} threads ({'; '.join(partes)})")


class Palco:
    """Xvfb, the fakes of tests/pares_falsos and a fresh temporary root for the XDG folders."""

    def __init__(self, build_dir, tela="1600x1000x24", pares_args=()):
        self.build = pathlib.Path(build_dir).resolve()
        self.tela = tela
        self.pares_args = list(pares_args)
        self._procs = []

    def __enter__(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="sambriquel-palco-"))
        # A temp folder of the stage's own: what is left there is this stage's, whatever
        # else runs on the machine.
        self.temp = self.work / "tmp"
        self.temp.mkdir()
        self.sobras_dos_pares = []
        try:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", self.tela, "-nolisten", "tcp"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self._procs.append(xvfb)
            self.display = ":" + xvfb.stdout.readline().decode().strip()
            pares = subprocess.Popen([str(self.build / "tests" / "pares_falsos")] + self.pares_args,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env={**os.environ, "TMPDIR": str(self.temp)})
            self._procs.append(pares)
            self._pares = pares
            self.peers = json.loads(pares.stdout.readline())
        except BaseException:
            self.__exit__(None, None, None)
            raise
        self.dados = self.work / "data" / "Sambriquel"
        self.dados.mkdir(parents=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("SAMBRIQUEL_")}
        env.update(DISPLAY=self.display, XDG_DATA_HOME=str(self.work / "data"),
                   XDG_CONFIG_HOME=str(self.work / "config"), XDG_CACHE_HOME=str(self.work / "cache"),
                   XDG_RUNTIME_DIR=str(self.work), TMPDIR=str(self.temp), PULSE_SERVER=self.peers["pulse_server"],
                   PULSE_COOKIE=self.peers["pulse_cookie"], SAMBRIQUEL_SERVER=self.peers["asr_base"],
                   SAMBRIQUEL_LOCAL_MODEL=str(self.work / "sem-modelo.onnx"))
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        return self

    def escrever_ajustes(self, pasta=None, **mais):
        ajustes = {
            "projetor": "holyrics", "host": "127.0.0.1", "port": self.peers["holyrics_port"],
            "token": self.peers["holyrics_token"], "account_token": self.peers["asr_token"],
            "device_id": "pc-janela", "onboarded": True, "send_logs": False, "modo_biblia": True,
            "auto_start": False,
        }
        ajustes.update(mais)
        pasta = self.dados if pasta is None else pathlib.Path(pasta)
        pasta.mkdir(parents=True, exist_ok=True)
        (pasta / "settings.json").write_text(json.dumps(ajustes))
        return ajustes

    def comandar(self, linha):
        self._pares.stdin.write(linha.encode() + b"\n")
        self._pares.stdin.flush()
        resposta = self._pares.stdout.readline().decode().strip()
        if resposta != "ok":
            raise RuntimeError(f"pares_falsos não aceitou {linha!r}: {resposta!r}")

    @property
    def log(self):
        return self.dados / "sambriquel.log"

    def __exit__(self, *exc):
        for p in reversed(self._procs):
            encerrar(p)
        self._procs.clear()
        self.sobras_dos_pares = sorted(e.name for e in self.temp.iterdir()) if self.temp.exists() else []
        if self.sobras_dos_pares:
            print(f"programa_real: os pares falsos deixaram em {self.temp}: {', '.join(self.sobras_dos_pares)}",
                  file=sys.stderr, flush=True)
        shutil.rmtree(self.work, ignore_errors=True)
        return False


def encerrar(proc, espera=10.0):
    """Ends a helper process so that its clean-up runs: one that reads its standard input
    ends when it closes (a signal would cut its clean-up short), anything else on SIGTERM;
    SIGKILL only for one that does not end within `espera` seconds."""
    if proc.stdin:
        proc.stdin.close()
        try:
            proc.wait(espera)
        except subprocess.TimeoutExpired:
            pass
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(espera)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if proc.stdout:
        proc.stdout.close()


class Programa:
    """The program itself, exec'd on the stage (optionally pinned to `cpus`, a taskset list)."""

    def __init__(self, palco, programa=None, cpus=None, args=()):
        self.palco = palco
        self.programa = pathlib.Path(programa) if programa else palco.build / "sambriquel"
        self.cpus = cpus
        self.args = list(args)
        self.proc = None

    def __enter__(self):
        cmd = ([] if self.cpus is None else ["taskset", "-c", str(self.cpus)]) + [str(self.programa)] + self.args
        self._saida = open(self.palco.work / "programa.saida", "wb")
        self.inicio = time.time()
        self.proc = subprocess.Popen(cmd, env=self.palco.env, stdout=self._saida, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        return self

    def esperar_log(self, texto, limite):
        fim = time.monotonic() + limite
        while True:
            try:
                for line in self.palco.log.read_text(errors="replace").splitlines():
                    if texto in line:
                        quando = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
                        return max(0.0, quando - self.inicio)
            except (OSError, ValueError):
                pass
            if time.monotonic() > fim or self.proc.poll() is not None:
                return None
            time.sleep(0.02)

    def arvore(self):
        return descendentes(self.pid)

    def medir(self, janela):
        antes = tempos_cpu(self.arvore())
        t0 = time.monotonic()
        time.sleep(janela)
        pids = self.arvore()
        depois = tempos_cpu(pids)
        dt = time.monotonic() - t0
        processos = []
        for pid in pids:
            if pid not in depois:
                continue
            start, ticks = depois[pid]
            base = antes.get(pid)
            usados = ticks - (base[1] if base and base[0] == start else 0)
            p = amostra(pid)
            p["cpu"] = 100.0 * usados / _TICK / dt
            processos.append(p)
        soma = lambda k: sum(p[k] for p in processos)
        return {"cpu": soma("cpu"), "rss_mb": soma("rss_mb"), "pss_mb": soma("pss_mb"), "uss_mb": soma("uss_mb"),
                "anon_mb": soma("anon_mb"),
                "fds": soma("fds"), "threads": soma("threads"), "processos": processos}

    def parar(self):
        if self.proc is None:
            return
        pids = {pid: tempos_cpu([pid]).get(pid) for pid in self.arvore()}
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # The helpers end when their connection to the program closes; any still here
        # after a moment (the same process: same start time) is ended.
        fim = time.monotonic() + 3
        for pid, visto in pids.items():
            while visto and time.monotonic() < fim and tempos_cpu([pid]).get(pid, (None,))[0] == visto[0]:
                time.sleep(0.05)
            if visto and tempos_cpu([pid]).get(pid, (None,))[0] == visto[0]:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        self._saida.close()
        self.proc = None

    def __exit__(self, *exc):
        self.parar()
        return False


def auto_teste(build):
    """A stage entered and left: the fakes' temp folder is there while they run and gone
    once they end, and so is the stage; 0 when all hold."""
    falhas = []
    with Palco(build) as palco:
        durante = sorted(e.name for e in palco.temp.iterdir())
        work = palco.work
    if not any(n.startswith("sambriquel-test-") for n in durante):
        falhas.append(f"the fakes made no temp folder in the stage's own: {durante}")
    if palco.sobras_dos_pares:
        falhas.append(f"the fakes left in the temp folder: {palco.sobras_dos_pares}")
    if work.exists():
        falhas.append(f"the stage's folder is still there: {work}")
    for f in falhas:
        print(f"FALHOU: {f}")
    print(f"{'ok' if not falhas else 'falhas'}: auto-teste de programa_real")
    return 1 if falhas else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--auto-teste":
        sys.exit(auto_teste(sys.argv[2]))
    sys.exit("uso: programa_real.py --auto-teste BUILD_DIR")
