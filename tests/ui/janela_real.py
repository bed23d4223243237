#!/usr/bin/python3
"""The real window: Sambriquel under Xvfb, driven through WebKitGTK's WebDriver.

The program is started by WebKitWebDriver with --automation, against the fake Holyrics
and the fake recognition service of tests/ui/pares_falsos, with a private PulseAudio
server as its audio. Through the real bridge of the real window the test switches the
assistant on, sees the song followed to its last slide, moves a slide with a global
shortcut sent by xdotool, checks the bridge's refusals, reads a PDF with the embedded
PDF.js and its worker, and builds a service list from a pasted liturgy and sends it to
the fake Holyrics (twice: the second time it is already there).

    janela_real.py BUILD_DIR [PROGRAM]

PROGRAM is BUILD_DIR/sambriquel unless named (the sanitizer pass names its own build).
"""
import base64
import json
import os
import pathlib
import re
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
import zlib

BUILD = pathlib.Path(sys.argv[1]).resolve()
PROGRAMA = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else BUILD / "sambriquel"
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
from programa_real import Palco  # noqa: E402  (Xvfb, the fakes and fresh folders)

passed, failed = 0, 0


def check(cond, what):
    global passed, failed
    if cond:
        passed += 1
        print(f"ok: {what}")
    else:
        failed += 1
        print(f"FALHOU: {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            text = r.read().decode()
    except urllib.error.HTTPError as e:
        text = e.read().decode()
    return json.loads(text) if text else None


def until(pred, limit, step=0.2):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


class Janela:
    """A WebDriver session on the program's main window."""

    def __init__(self, env):
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        until(lambda: self._up(), 10)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": str(PROGRAMA), "args": ["--automation"]}}}}
        answer = http("POST", f"{self.base}/session", caps)
        self.id = answer["value"]["sessionId"]

    def _up(self):
        try:
            http("GET", f"{self.base}/status", timeout=1)
            return True
        except OSError:
            return False

    def run(self, script, *args):
        r = http("POST", f"{self.base}/session/{self.id}/execute/sync",
                 {"script": script, "args": list(args)})
        return r["value"]

    def invoke(self, name, args=None):
        """A page's call through the real bridge: {"ok": value} or {"erro": text}."""
        script = ("const done = arguments[arguments.length - 1];"
                  "window.__SAMBRIQUEL__.invoke(arguments[0], arguments[1])"
                  ".then(v => done({ok: v}), e => done({erro: String(e)}));")
        r = http("POST", f"{self.base}/session/{self.id}/execute/async",
                 {"script": script, "args": [name, args if args is not None else {}]})
        return r["value"]

    def run_async(self, body):
        """An asynchronous script whose `done(value)` gives the result."""
        script = "const done = arguments[arguments.length - 1];" + body
        r = http("POST", f"{self.base}/session/{self.id}/execute/async", {"script": script, "args": []})
        return r["value"]

    def click(self, css):
        r = http("POST", f"{self.base}/session/{self.id}/element", {"using": "css selector", "value": css})
        element = next(iter(r["value"].values()))
        http("POST", f"{self.base}/session/{self.id}/element/{element}/click", {})

    def text(self, css):
        return self.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def close(self):
        try:
            http("DELETE", f"{self.base}/session/{self.id}", timeout=10)
        except OSError:
            pass
        finally:
            self.driver.terminate()
            self.driver.wait(10)


def program_pid():
    """The program started by the driver: its executable with --automation."""
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            args = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if args and args[0] == bytes(PROGRAMA) and b"--automation" in args:
            return int(entry.name)
    return None


def is_zombie(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True


def slide_on_screen(port, token):
    r = http("POST", f"http://127.0.0.1:{port}/api/GetCurrentPresentation?token={token}", {}, timeout=5)
    return (r.get("data") or {}).get("slide_number")


def pdf_de_teste():
    """A one-page PDF with a time far left of its title, as a liturgy table has it; its
    page compressed, as word processors write them."""
    conteudo = zlib.compress(b"BT /F1 12 Tf 72 750 Td (19h00) Tj ET\nBT /F1 12 Tf 250 750 Td (Culto) Tj ET")
    objetos = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (len(conteudo), conteudo),
    ]
    out = b"%PDF-1.4\n"
    posicoes = []
    for i, corpo in enumerate(objetos):
        posicoes.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, corpo)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objetos) + 1)
    out += b"".join(b"%010d 00000 n \n" % p for p in posicoes)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%EOF\n" % (len(objetos) + 1, xref)
    return out


LITURGIA = "Culto de domingo\nPrelúdio\nCântico 1 | Grandioso És Tu\nLeitura: Salmo 23\nCântico 2 | Castelo Forte\nBênção"


def conferir_e_enviar(janela):
    """Pastes the liturgy, settles what the page asks to check, and sends the list."""
    janela.run("document.querySelector('#mt-colado').value = arguments[0]; return true", LITURGIA)
    janela.click("#mt-conferir")
    if not until(lambda: janela.text("#mt-titulo") == "Conferir a lista", 30):
        return None
    for _ in range(8):
        if not janela.run("return document.querySelector('#mt-enviar').disabled"):
            break
        acao = janela.run("const b = [...document.querySelectorAll('#mt-painel [data-acao]')]"
                          ".find(b => !b.disabled && ['confirmar', 'confirmar-texto', 'so-nome'].includes(b.dataset.acao));"
                          "return b ? b.dataset.acao : null")
        if not acao:
            break
        janela.click(f'#mt-painel [data-acao="{acao}"]')
    linhas = janela.run("return [...document.querySelectorAll('#mt-lista .mt-row')].map(r => r.textContent.replace(/\\s+/g, ' ').trim())")
    janela.click("#mt-enviar")
    until(lambda: janela.text("#mt-titulo") == "Lista montada", 30)
    return linhas


def montar_culto(janela, peers, log):
    """The service builder through the real bridge and the program's own scheme."""
    inicio = time.monotonic()
    janela.click('.nav-btn[data-view="montar"]')
    # "Lendo as músicas do Holyrics…" shows while the library is read: wait for its count.
    pill = until(lambda: re.fullmatch(r"Holyrics: \d+ músicas?", janela.text("#mt-pill") or "")
                 and janela.text("#mt-pill"), 60)
    check(pill == "Holyrics: 2 músicas",
          f"Montar culto lê a biblioteca do Holyrics ({pill}, {time.monotonic() - inicio:.1f} s)")
    if pill != "Holyrics: 2 músicas":
        print("\n".join(l for l in log.read_text().splitlines()[-40:]))
    pronto = janela.run_async("const w = new Worker('vendor/pdf.worker.min.mjs', {type: 'module'});"
                              "w.onmessage = e => { done(e.data && e.data.action); w.terminate(); };"
                              "w.onerror = e => done('erro: ' + (e.message || 'worker'));"
                              "setTimeout(() => done('sem resposta'), 10000);")
    check(pronto == "ready", f"o worker do PDF.js roda servido pelo esquema do programa ({pronto})")
    pdf = base64.b64encode(pdf_de_teste()).decode()
    lido = janela.run_async(
        "const bytes = Uint8Array.from(atob(" + json.dumps(pdf) + "), c => c.charCodeAt(0));"
        "Promise.all([import('./vendor/pdf.min.mjs'), import('./montar-pdf.js')]).then(async ([pdfjs, m]) => {"
        "  pdfjs.GlobalWorkerOptions.workerSrc = new URL('vendor/pdf.worker.min.mjs', location.href).href;"
        "  done(await m.textoDoPdf(pdfjs, bytes));"
        "}).catch(e => done({erro: String(e)}));")
    check(lido == {"texto": "19h00 | Culto", "paginas": 1, "itens": 2}, f"o texto do PDF sai linha a linha ({lido})")

    linhas = conferir_e_enviar(janela)
    check(linhas is not None and any("Castelo Forte" in l for l in linhas) and any("Salmo" in l for l in linhas),
          f"a liturgia colada vira a lista ({linhas})")
    resultado = janela.text("#mt-res-esq") or ""
    check("entraram no Holyrics" in resultado, f"a lista vai para o Holyrics ({resultado[:80]})")
    port, token = peers["holyrics_port"], peers["holyrics_token"]
    lista = http("POST", f"http://127.0.0.1:{port}/api/GetMediaPlaylist?token={token}", {}, timeout=5)
    nomes = [e.get("name") for e in (lista or {}).get("data") or []]
    check("Grandioso És Tu" in nomes and "Castelo Forte" in nomes, f"as músicas estão na lista de mídia ({nomes})")
    janela.click("#mt-outro")
    conferir_e_enviar(janela)
    resultado = janela.text("#mt-res-esq") or ""
    check("Essa lista já estava no Holyrics" in resultado, f"a mesma lista de novo não se repete ({resultado[:80]})")
    depois = http("POST", f"http://127.0.0.1:{port}/api/GetMediaPlaylist?token={token}", {}, timeout=5)
    check(len((depois or {}).get("data") or []) == len(nomes), "nada foi acrescentado na segunda vez")


def main():
    with Palco(BUILD) as palco:
        return com_palco(palco)


def com_palco(palco):
    peers, work, data, env = palco.peers, palco.work, palco.dados, palco.env
    palco.escrever_ajustes()
    janela = Janela(env)
    try:
        check(janela.run("return location.href") == "sambriquel://app/index.html",
              "a janela abre a página embutida")
        check(janela.run("return typeof window.__SAMBRIQUEL__.invoke") == "function",
              "a ponte está na página")
        janela.run("window.__eventos = [];"
                   "window.__SAMBRIQUEL__.listen('zentivalo', e => window.__eventos.push(e.payload));")

        r = janela.invoke("nao_existe")
        check("comando desconhecido" in r.get("erro", ""), f"nome desconhecido é recusado ({r})")
        r = janela.invoke("power", {})
        check("'on'" in r.get("erro", "") and "power" in r.get("erro", ""),
              f"argumento faltando nomeia argumento e comando ({r})")
        r = janela.invoke("aviso_acao", {"acao": "ignorar", "livro": 1.5, "cap": 1, "verso": 1})
        check("livro" in r.get("erro", ""), f"livro fracionário é recusado ({r})")

        check(until(lambda: janela.run("return document.querySelector('#versao').textContent") == "versão 3.8.9",
                    10), "a página principal iniciou pela ponte (bootstrap)")
        # Configurações through the real bridge: a switch saves its key in the settings file.
        janela.click('.nav-btn[data-view="settings"]')
        shown = until(lambda: janela.run("return document.querySelector('#s-auto-start').getAttribute('aria-checked')"), 10)
        check(shown == "false", f"Configurações mostra o ajuste salvo (ligar sozinho: {shown})")
        janela.click("#s-auto-start")
        saved = until(lambda: json.loads((data / "settings.json").read_text()).get("auto_start") is True, 10)
        check(saved, "a chave de Configurações grava auto_start no arquivo de ajustes")
        # The page shows the new state once the save has answered, which may come after the file.
        check(until(lambda: janela.run("return document.querySelector('#s-auto-start').getAttribute('aria-checked')") == "true",
                    10), "a chave mostra o novo estado")
        size = janela.run_async("const img = new Image();"
                                "img.onload = () => done(img.naturalWidth);"
                                "img.onerror = () => done(-1);"
                                "img.src = 'img/holyrics/3-api-server.svg';")
        check(size and size > 0, f"a figura do guia vem embutida ({size})")
        janela.click('.nav-btn[data-view="live"]')

        janela.click("#power")  # the operator's "Ligar"
        port, token = peers["holyrics_port"], peers["holyrics_token"]
        check(until(lambda: janela.text("#pill") != "Desligado", 10),
              f"o botão Ligar liga o assistente (pílula: {janela.text('#pill')})")
        r = janela.invoke("power", {"on": True})
        check(r == {"ok": True}, f"ligar de novo não abre outra sessão ({r})")
        check(until(lambda: "Digno" in (janela.text("#now-card") or ""), 20),
              "a página mostra a música seguida")
        last = until(lambda: slide_on_screen(port, token) == 6, 60)
        check(last, f"a sessão segue a música até o último slide (slide {slide_on_screen(port, token)})")

        events = janela.run("return window.__eventos")
        kinds = [e.get("type") for e in events]
        check({"type": "power", "on": True} in events, "o evento power chega à página")
        check("song_start" in kinds and "decision" in kinds, f"eventos da sessão chegam em ordem ({kinds[:12]})")
        check("transcript" not in kinds, "transcrições não chegam às janelas")

        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+Left"], env=env, check=True)
        check(until(lambda: slide_on_screen(port, token) == 5, 10),
              f"Ctrl+Shift+Esquerda volta um slide (slide {slide_on_screen(port, token)})")

        janela.run("location.href = 'http://127.0.0.1:%d/'" % port)
        time.sleep(1.0)
        check(janela.run("return location.protocol") == "sambriquel:", "a navegação para fora é bloqueada")

        r = janela.invoke("power", {"on": False})
        check(r == {"ok": False}, f"power desliga ({r})")
        check(until(lambda: {"type": "power", "on": False} in janela.run("return window.__eventos"), 5),
              "o evento power desligado chega à página")

        montar_culto(janela, peers, data / "sambriquel.log")

        # The settings and utility commands, answered through the real bridge.
        boot = janela.invoke("bootstrap").get("ok", {})
        check(boot.get("os") == "linux" and boot.get("mic") == "unknown",
              f"bootstrap diz linux e microfone desconhecido ({ {k: boot.get(k) for k in ('os', 'mic')} })")
        r = janela.invoke("save_settings", {"patch": {"port": 70000, "advance_delay_s": 9, "live": False}})
        check("erro" not in r, f"save_settings responde ({r})")
        saved = json.loads((data / "settings.json").read_text())
        check(saved.get("port") == peers["holyrics_port"], f"porta acima de 65535 não muda a porta ({saved.get('port')})")
        check(saved.get("matcher", {}).get("advance_delay_s") == 2.0, "o atraso é limitado a 2 s")
        check(saved.get("live") is False, "o interruptor é salvo")
        r = janela.invoke("set_startup", {"enabled": True})
        autostart = work / "config" / "autostart" / "sambriquel.desktop"
        check(r == {"ok": True} and autostart.exists(), f"iniciar com o sistema cria a entrada ({r})")
        r = janela.invoke("set_startup", {"enabled": False})
        check(r == {"ok": False} and not autostart.exists(), f"e a desliga ({r})")
        check(janela.invoke("mic_permission") == {"ok": "unknown"}, "permissão do microfone: unknown")
        r = janela.invoke("logs_status")
        check(set(r.get("ok", {})) == {"ultimo_envio", "erro"}, f"logs_status responde ({r})")
        check(janela.invoke("log_js", {"msg": "olá da página"}) == {"ok": None}, "log_js responde")

        # Bible following was on, so the pop-up exists, hidden; closing the main
        # window still ends the program.
        pid = program_pid()
        check(pid is not None, "o programa está rodando")
        janela.run("window.__SAMBRIQUEL__.janela.close(); return true")
        check(until(lambda: not os.path.exists(f"/proc/{pid}") or is_zombie(pid), 10),
              "fechar a janela principal encerra o programa")
    finally:
        janela.close()
    log = (data / "sambriquel.log").read_text()
    check("iniciado v3.8.9 | servidor " + peers["asr_base"] in log, "a linha de início está no log")
    check("ligado" in log and "desligado" in log, "ligar e desligar ficam no log")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
