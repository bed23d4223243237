#!/usr/bin/python3
"""The real window: Sambriquel under Xvfb, driven through WebKitGTK's WebDriver.

The program is started by WebKitWebDriver with --automation, against the fake Holyrics
and the fake recognition service of tests/ui/pares_falsos, with a private PulseAudio
server as its audio. Through the real bridge of the real window the test switches the
assistant on, sees the song followed to its last slide, moves a slide with a global
shortcut sent by xdotool, checks the bridge's refusals, reads a PDF with the embedded
PDF.js and its worker, and builds a service list from a pasted liturgy and sends it to
the fake Holyrics (twice: the second time it is already there), and the same again to a
fake Holyrics whose media list answers only the documented members. Holyrics' request for a
missing Bible permission shows on Ao vivo and goes, also across a reload, once the settings
switch to ProPresenter. With no list of the maker's digests, Ao vivo and the Bible card say
what does not work on this installation. It types into Configurações with real key events
from the X server (the address that completes its dots, a port that is no port, "Salvar"
keeping what the fields show). It also checks what the
operator sees on a plain desktop: the program's icon on its windows, the moments' emoji
drawn in colour, the wizard's audio step on a line input that is the system's default,
and a background remembered by Montar culto across a restart. A screenshot of each
page is left in BUILD_DIR/janela-shots/ for a person to look at.

    janela_real.py BUILD_DIR [PROGRAM]

PROGRAM is BUILD_DIR/sambriquel unless named (the sanitizer pass names its own build).
"""
import base64
import ctypes
import json
import os
import pathlib
import re
import signal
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
SHOTS = BUILD / "janela-shots"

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
        try:
            answer = http("POST", f"{self.base}/session", caps)
        except OSError:
            # No session: say what the program wrote, and leave neither the driver nor the
            # program it started behind (ending the driver does not end a program that no
            # longer answers).
            log = pathlib.Path(env.get("XDG_DATA_HOME", "")) / "Sambriquel" / "sambriquel.log"
            linhas = log.read_text(errors="replace").splitlines()[-40:] if log.is_file() else []
            print(f"a sessão não abriu; fim de {log}:", *linhas, sep="\n  ", file=sys.stderr, flush=True)
            self.driver.terminate()
            self.driver.wait(10)
            if (pid := program_pid()) is not None:
                os.kill(pid, signal.SIGKILL)
            raise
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

    def screenshot(self, nome):
        """The window's page as drawn, saved as SHOTS/nome.png."""
        # WebKit takes the snapshot at the page's next repaint, and a page drawn without
        # compositing repaints only when something changes: a frame that moves one
        # transparent pixel for a moment gives it that repaint.
        self.run("const p = document.createElement('div'); p.id = '__repinta';"
                 "p.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01';"
                 "document.body.appendChild(p); let n = 0;"
                 "const passo = () => { p.style.left = (n % 2) + 'px'; if (++n < 60) requestAnimationFrame(passo); else p.remove(); };"
                 "requestAnimationFrame(passo); return true")
        r = http("GET", f"{self.base}/session/{self.id}/screenshot")
        SHOTS.mkdir(exist_ok=True)
        (SHOTS / f"{nome}.png").write_bytes(base64.b64decode(r["value"]))

    def close(self):
        try:
            http("DELETE", f"{self.base}/session/{self.id}", timeout=10)
        except OSError:
            pass
        finally:
            self.driver.terminate()
            self.driver.wait(10)


def icone_da_janela(display, titulo):
    """The largest icon in _NET_WM_ICON of the window titled `titulo`: (width, height, the
    ARGB pixel at (110, 300) of 512 × 512 scaled to its size), or None."""
    ids = subprocess.run(["xdotool", "search", "--name", titulo], env={**os.environ, "DISPLAY": display},
                         capture_output=True, text=True).stdout.split()
    if not ids:
        return None
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
        ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(display.encode())
    try:
        atom = x.XInternAtom(d, b"_NET_WM_ICON", 0)
        for wid in ids:
            tipo, fmt, n, resto = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            dados = ctypes.POINTER(ctypes.c_ulong)()
            x.XGetWindowProperty(d, int(wid), atom, 0, 2 + 1024 * 1024, 0, 0, ctypes.byref(tipo),
                                 ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(resto), ctypes.byref(dados))
            try:
                maior, i = None, 0
                while i + 2 <= n.value:
                    w, h = dados[i], dados[i + 1]
                    if w == 0 or h == 0 or i + 2 + w * h > n.value:
                        break
                    if maior is None or w > maior[0]:
                        px, py = w * 110 // 512, h * 300 // 512
                        maior = (w, h, dados[i + 2 + py * w + px] & 0xFFFFFFFF)
                    i += 2 + w * h
                if maior:
                    return maior
            finally:
                if dados:
                    x.XFree(dados)
        return None
    finally:
        x.XCloseDisplay(d)


# Draws a character with the page's own font stack on a canvas, in red: {drawn: pixels
# drawn, coloured: pixels in another colour than the red asked for (an emoji font draws
# its own colours), box: whether it is drawn exactly as a code point that no font has}.
EMOJI_DESENHADO = """
const desenho = (ch) => {
  const c = document.createElement('canvas');
  c.width = 64; c.height = 64;
  const g = c.getContext('2d');
  g.font = '48px ' + getComputedStyle(document.body).fontFamily;
  g.textBaseline = 'top';
  g.fillStyle = '#ff0000';
  g.fillText(ch, 4, 4);
  return g.getImageData(0, 0, 64, 64).data;
};
const d = desenho(arguments[0]);
const nada = desenho(String.fromCodePoint(0x10FFFD));
let drawn = 0, coloured = 0, same = true;
for (let i = 0; i < d.length; i += 4) {
  if (d[i + 3] > 128) {
    drawn++;
    if (d[i + 1] > 60 || d[i + 2] > 60 || d[i] < 100) coloured++;
  }
  if (d[i + 3] !== nada[i + 3]) same = false;
}
return {drawn, coloured, box: same};
"""


def assistente(janela):
    """The wizard opened again from Configurações, through its four steps, on the private
    PulseAudio whose default source is a line input; a screenshot of each step."""
    janela.click('.nav-btn[data-view="settings"]')
    janela.click("#s-redo")
    check(until(lambda: janela.text(".wz-pos") == "Passo 1 de 4", 10), "o assistente abre de novo")
    check(until(lambda: janela.run("return !document.querySelector('#wz-ok').hidden"), 20),
          "o passo 1 confere o Holyrics falso")
    janela.screenshot("assistente-1-conexao")
    janela.click("#wz-main")
    check(until(lambda: janela.text(".wz-pos") == "Passo 2 de 4", 20), "o passo do áudio")
    escolhido = until(lambda: janela.run("return document.querySelector('#wz-device').value"), 10)
    check(escolhido == "Entrada: Entrada de linha",
          f"sem dispositivo salvo, o passo sugere a entrada de linha, não o padrão ({escolhido!r})")
    aviso = janela.text("#wz-voice-1")
    check(aviso != "Este parece o microfone do próprio computador.",
          f"nenhum aviso de microfone do notebook para a entrada de linha ({aviso})")
    verde = until(lambda: janela.text("#wz-voice-1") == "O som está chegando pela mesa. Pode continuar.", 15)
    check(verde, f"o tom da entrada de linha deixa a conferência verde ({janela.text('#wz-voice-1')})")
    janela.screenshot("assistente-2-audio")
    dica = janela.text("#wz-src-tip") or ""
    texto = janela.text("#wz-step-1 .wz-text") or ""
    frase = "a mistura com a banda inteira serve"
    check(frase in texto and frase not in dica, f"a dica não repete o texto do passo ({dica[:60]})")
    janela.click("#wz-main")
    check(until(lambda: janela.text(".wz-pos") == "Passo 3 de 4", 10), "o passo dos momentos")
    for ch in ("🎵", "📖"):
        r = janela.run(EMOJI_DESENHADO, ch)
        check(r["drawn"] > 100 and r["coloured"] > 100 and not r["box"],
              f"{ch} sai desenhado pela fonte de emoji, não como caixa ({r})")
    janela.screenshot("assistente-3-momentos")
    janela.click("#wz-main")
    check(until(lambda: janela.text(".wz-pos") == "Passo 4 de 4", 10), "o último passo")
    teclas = janela.run("return [...document.querySelectorAll('#wz-step-3 kbd')].map(k => k.textContent)")
    check("Ctrl" in teclas and "Control" not in teclas, f"as teclas dizem Ctrl ({teclas})")
    janela.screenshot("assistente-4-pronto")
    janela.click("#wz-skip")
    check(until(lambda: janela.run("return document.querySelector('#wizard').hidden"), 10), "o assistente fecha")


def fora_de_vista(janela, env):
    """Minimised, the window draws no wave; shown again, it draws it at once. It is
    minimised as a window manager does it, its X window unmapped, which GTK reads as
    iconified (Xvfb has no window manager to ask)."""
    janela.run("window.__ondas = 0; const limpa = CanvasRenderingContext2D.prototype.clearRect;"
               "CanvasRenderingContext2D.prototype.clearRect = function (...a) {"
               "  window.__ondas++; return limpa.apply(this, a); }; return true")
    check(until(lambda: janela.run("return window.__ondas") > 0, 5), "a onda é desenhada com a janela à vista")
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Sambriquel$"], env=env,
                         capture_output=True, text=True).stdout.split()
    for w in ids:
        subprocess.run(["xdotool", "windowunmap", w], env=env, check=True)
    check(until(lambda: janela.run("return document.visibilityState") == "hidden", 5),
          "minimizada, a página sabe que não está à vista")
    time.sleep(0.5)
    janela.run("window.__ondas = 0; return true")
    time.sleep(2)
    check(janela.run("return window.__ondas") == 0, "minimizada, a onda não é desenhada")
    for w in ids:
        subprocess.run(["xdotool", "windowmap", w], env=env, check=True)
    check(until(lambda: janela.run("return window.__ondas") > 0, 5), "de volta à vista, a onda é desenhada de novo")


def teclas(env, sequencia):
    """Real key events from the X server into the window that has the focus: plain text is
    typed key by key, "{key}" is pressed as xdotool names it ("{BackSpace}", "{ctrl+a}")."""
    for parte in re.split(r"(\{[^}]+\})", sequencia):
        if parte.startswith("{"):
            subprocess.run(["xdotool", "key", "--clearmodifiers", parte[1:-1]], env=env, check=True)
        elif parte:
            subprocess.run(["xdotool", "type", "--delay", "30", parte], env=env, check=True)


# Typed into the address field key by key: the dots the field adds and the dots the
# operator types make one dot; a paste gives what was copied.
ENDERECOS = [
    ("192.168.1.100", "192.168.1.100"),
    ("127.0.0.1", "127.0.0.1"),
    ("192168", "192.168."),
    ("10..1", "10.1"),
    ("1921681{BackSpace}{BackSpace}5", "192.168.5"),
    ("{ctrl+v}", "192.168.30"),
]


def digitar_nos_campos(janela, env, dados, peers):
    """Configurações typed into as an operator types, through the X server: the address
    completes its dots, and "Salvar" keeps in the settings file what the fields show."""
    janela.click('.nav-btn[data-view="settings"]')
    ids = subprocess.run(["xdotool", "search", "--name", "^Sambriquel$"], env=env,
                         capture_output=True, text=True).stdout.split()
    for wid in ids:  # the page's own window takes it; a hidden one of GTK's refuses it
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=False, stderr=subprocess.DEVNULL)

    def digitar(css, sequencia, esperado):
        """Empties the field with keys, types, and gives what it then holds; the keys reach
        the page a moment after the X server took them, so this waits for them."""
        janela.click(css)
        teclas(env, "{ctrl+a}{BackSpace}" + sequencia)
        valor = "return document.querySelector(arguments[0]).value"
        until(lambda: janela.run(valor, css) == esperado, 5)
        return janela.run(valor, css)

    def arquivo():
        return json.loads((dados / "settings.json").read_text())

    # Copied for the paste below; the caret sent home after the copy tells it was made.
    digitar("#s-port", "192.168.30{ctrl+a}{ctrl+c}{Home}", "192.168.30")
    until(lambda: janela.run("const e = document.querySelector('#s-port');"
                             "return e.selectionStart === 0 && e.selectionEnd === 0"), 5)
    vistos = [(digitado, digitar("#s-host", digitado, esperado)) for digitado, esperado in ENDERECOS]
    check(vistos == ENDERECOS, f"o endereço digitado tecla a tecla fica como foi digitado ({vistos})")
    digitar("#s-host", "127.0.0.1", "127.0.0.1")
    digitar("#s-port", "80x1", "80x1")
    janela.click("#s-save")
    nota = until(lambda: janela.text("#s-result"), 5) or ""
    porta = peers["holyrics_port"]
    check(nota.startswith("Porta inválida.") and arquivo().get("port") == porta,
          f"uma porta que não é porta não é salva ({nota[:40]!r}, porta {arquivo().get('port')})")
    for nova in (porta + 1, porta):  # another port, then back to the fake Holyrics
        digitar("#s-port", "9{BackSpace}" + str(nova), str(nova))
        janela.click("#s-save")
        salvo = until(lambda: arquivo().get("port") == nova and arquivo(), 5) or arquivo()
        campos = janela.run("return ['#s-host', '#s-port'].map(s => document.querySelector(s).value)")
        check(salvo.get("host") == "127.0.0.1" and salvo.get("port") == nova and campos == ["127.0.0.1", str(nova)],
              f"Salvar grava o que os campos mostram ({campos}, arquivo {salvo.get('host')}:{salvo.get('port')})")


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


def conferir_e_enviar(janela, fotos=False):
    """Pastes the liturgy, settles what the page asks to check, and sends the list."""
    janela.run("document.querySelector('#mt-colado').value = arguments[0]; return true", LITURGIA)
    if fotos:
        janela.screenshot("montar-1-entrada")
    janela.click("#mt-conferir")
    if not until(lambda: janela.text("#mt-titulo") == "Conferir a lista", 30):
        return None
    if fotos:
        janela.screenshot("montar-2-conferir")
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
    if fotos:
        janela.screenshot("montar-3-resultado")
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

    linhas = conferir_e_enviar(janela, fotos=True)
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


def resposta_lenta(janela, palco):
    """A Holyrics whose replies trickle in one byte a second: the live card, the pill and the
    sidebar say it answers too slowly, as does the connection test; once it answers at once
    again, the song is followed again."""
    palco.comandar("lento")
    titulo = "O Holyrics está respondendo devagar demais"
    check(until(lambda: janela.text("#idle-title") == titulo, 20),
          f"o cartão diz que o Holyrics responde devagar ({janela.text('#idle-title')!r})")
    estado = (janela.text("#pill"), janela.text("#conn-prog"))
    check(estado == ("Holyrics respondendo devagar",) * 2,
          f"a pílula e a barra lateral dizem o mesmo ({estado})")
    janela.screenshot("ao-vivo-lento")
    janela.click('.nav-btn[data-view="settings"]')
    janela.click("#s-test")
    check(until(lambda: "devagar demais" in (janela.text("#s-result") or ""), 15),
          f"o teste da conexão diz que o Holyrics responde devagar ({janela.text('#s-result')!r})")
    janela.click('.nav-btn[data-view="live"]')
    palco.comandar("normal")
    check(until(lambda: "Digno" in (janela.text("#now-card") or "") and "devagar" not in janela.text("#pill"), 30),
          f"com o Holyrics rápido de novo, a música volta a ser seguida ({janela.text('#pill')})")
    check(janela.text("#conn-prog") == "Holyrics conectado", f"e a barra lateral diz conectado ({janela.text('#conn-prog')})")


def ligado_antes_da_pagina(palco):
    """"Ligar sozinho ao abrir": the session may start before the page is ready, and a
    page that reloads comes back while a song is followed. Either way the page shows at
    once what is followed. A second program on the same stage, with its own data folder."""
    data = palco.work / "auto" / "Sambriquel"
    palco.escrever_ajustes(pasta=data, device_id="pc-janela-auto", modo_biblia=False, auto_start=True)
    janela = Janela({**palco.env, "XDG_DATA_HOME": str(palco.work / "auto")})
    try:
        seguida = until(lambda: "Digno" in (janela.text("#now-card") or ""), 30)
        linhas = (data / "sambriquel.log").read_text().splitlines()
        ligado = next((i for i, l in enumerate(linhas) if l.endswith(" ligado")), None)
        pronta = next((i for i, l in enumerate(linhas) if "interface pronta" in l), None)
        print(f"info: ligado na linha {ligado}, interface pronta na linha {pronta}")
        check(seguida, f"ligado sozinho, a página mostra a música seguida (pílula: {janela.text('#pill')})")

        check(recarregar(janela), "a página recarregada iniciou")
        # Read at once, in one script: no song_start comes again for the same song.
        agora = janela.run("const t = (s) => document.querySelector(s).textContent;"
                           "return {pill: t('#pill'), power: t('#power'), nome: t('#now-name'),"
                           " conta: t('#now-count'), seguindo: !document.querySelector('#now-follow').hidden}")
        check(agora["seguindo"] and agora["nome"] == "Digno" and agora["power"] == "Desligar"
              and agora["pill"] != "Desligado" and agora["conta"].startswith("Slide "),
              f"a página recarregada mostra de imediato a música, o slide e o ligado ({agora})")
        pid = program_pid()
        janela.run("window.__SAMBRIQUEL__.janela.close(); return true")
        check(until(lambda: pid is None or not os.path.exists(f"/proc/{pid}") or is_zombie(pid), 15),
              "fechar a janela encerra o programa ligado")
    finally:
        janela.close()
    log = (data / "sambriquel.log").read_text()
    check("encerrado: janela fechada" in log, "a linha de encerramento está no log")


def reenvio_no_holyrics_documentado(janela, peers):
    """The same list sent twice to a Holyrics whose media list has only the members its API
    documentation gives (the item's own id, type and name): the first send is confirmed
    without a warning, the second adds nothing and says the list was already there."""
    port, token = peers["holyrics_documentado_port"], peers["holyrics_token"]

    def media():
        r = http("POST", f"http://127.0.0.1:{port}/api/GetMediaPlaylist?token={token}", {}, timeout=5)
        return (r or {}).get("data") or []

    r = janela.invoke("save_settings", {"patch": {"port": port}})
    check("erro" not in r, f"o programa passa a falar com o Holyrics de lista documentada ({r.get('erro')})")
    janela.click("#mt-outro")
    conferir_e_enviar(janela)
    resultado = janela.text("#mt-res-esq") or ""
    check("entraram no Holyrics" in resultado and "ainda não mostrou" not in resultado,
          f"lista documentada: o primeiro envio é conferido sem aviso ({resultado[:120]})")
    primeira = media()
    check(primeira and all(set(e) == {"id", "type", "name"} for e in primeira),
          f"a lista de mídia só tem id, type e name ({primeira[:2]})")
    janela.click("#mt-outro")
    conferir_e_enviar(janela)
    resultado = janela.text("#mt-res-esq") or ""
    check("Essa lista já estava no Holyrics" in resultado,
          f"lista documentada: a mesma lista de novo já estava lá ({resultado[:80]})")
    check(len(media()) == len(primeira),
          f"lista documentada: nada foi acrescentado na segunda vez ({len(primeira)} → {len(media())})")
    r = janela.invoke("save_settings", {"patch": {"port": peers["holyrics_port"]}})
    check("erro" not in r, f"e volta ao primeiro Holyrics ({r.get('erro')})")


def sem_digestos(janela):
    """A build with no list of the maker's digests (the default): the program announces at
    start that the Bible files cannot come, and Ao vivo and the settings' Bible card say
    what does not work, in the operator's words."""
    def leitura():
        boot = janela.invoke("bootstrap").get("ok") or {}
        return ((boot.get("settings") or {}).get("modelos") or {}).get("leitura")
    estado = until(leitura, 15)
    if not estado or estado.get("motivo") != "sem_digesto":
        print(f"info: esta compilação conhece os digestos da leitura ({estado}); nada a conferir")
        return
    frase = ("O Sambriquel não acompanha a leitura da Bíblia nem avisa das citações da pregação "
             "nesta instalação: ela veio sem a lista oficial que confere os arquivos de que ele precisa. "
             "Quem instalou o Sambriquel pode acrescentar essa lista (veja “Local models” no README).")
    mostrado = "const e = document.querySelector(arguments[0]); return e.hidden ? '' : e.textContent"
    check(until(lambda: janela.run(mostrado, "#download-notice") and janela.text("#download-text") == frase, 10)
          and janela.text("#m-leitura-line") == "Não funciona nesta instalação",
          f"sem os digestos, Ao vivo diz o que não funciona ({janela.text('#download-text')!r})")
    check(janela.run(mostrado, "#s-bible-here") == frase,
          f"e o cartão da Bíblia em Configurações também ({janela.run(mostrado, '#s-bible-here')!r})")


def recarregar(janela):
    """Reloads the page and waits for its start-up to end."""
    janela.run("window.__antes_de_recarregar = true; location.reload(); return true")
    return until(lambda: janela.run("const e = document.querySelector('#versao');"
                                    "return !window.__antes_de_recarregar && e ? e.textContent : ''")
                 == "versão 3.8.9", 15)


def aviso_de_permissao_ao_trocar(janela, peers):
    """A Holyrics whose token still lacks a Bible permission: Ao vivo asks for it, also after a
    reload; after the settings switch to ProPresenter the notice is gone, on the page and after
    a reload, beside "ProPresenter conectado". Holyrics again at the end, as it was."""
    aviso = "No Holyrics, clique em Permitir no pedido do Sambriquel (SetBibleSettings)."
    mostrado = ("const e = document.querySelector('#perm-notice');"
                "return e.hidden ? '' : e.textContent")
    r = janela.invoke("save_settings", {"patch": {"port": peers["holyrics_sem_biblia_port"]}})
    check("erro" not in r, f"o programa passa ao Holyrics sem a permissão da Bíblia ({r.get('erro')})")
    janela.click('.nav-btn[data-view="live"]')
    janela.click("#power")
    visto = until(lambda: janela.run(mostrado) == aviso, 20)
    check(visto, f"Ao vivo pede a permissão que falta ({janela.run(mostrado)!r})")
    check(recarregar(janela) and janela.run(mostrado) == aviso,
          f"e continua pedindo depois de recarregar ({janela.run(mostrado)!r})")

    # The switch saves the program and fills in its address (no port yet), then the port.
    porta = "document.querySelector('#s-port').value"
    janela.click('.nav-btn[data-view="settings"]')
    janela.click('#s-prog button[data-prog="propresenter"]')
    until(lambda: janela.run(f"return {porta}") == "", 10)
    janela.run(f"{porta} = arguments[0]; return true", str(peers["propresenter_port"]))
    janela.click("#s-save")
    janela.click('.nav-btn[data-view="live"]')
    conectado = until(lambda: janela.text("#conn-prog") == "ProPresenter conectado", 20)
    check(conectado and janela.run(mostrado) == "",
          f"com o ProPresenter o aviso do Holyrics some ({janela.text('#conn-prog')}, {janela.run(mostrado)!r})")
    check(recarregar(janela) and until(lambda: janela.text("#conn-prog") == "ProPresenter conectado", 10)
          and janela.run(mostrado) == "",
          f"e não volta ao recarregar ({janela.text('#conn-prog')}, {janela.run(mostrado)!r})")
    janela.screenshot("ao-vivo-propresenter")

    # Back through the page, so that what it keeps of the settings is the first Holyrics.
    janela.click('.nav-btn[data-view="settings"]')
    janela.click('#s-prog button[data-prog="holyrics"]')
    until(lambda: janela.run(f"return {porta}") == str(peers["holyrics_sem_biblia_port"]), 10)
    janela.run(f"{porta} = arguments[0]; return true", str(peers["holyrics_port"]))
    janela.click("#s-save")
    janela.click('.nav-btn[data-view="live"]')
    de_volta = until(lambda: janela.text("#conn-prog") == "Holyrics conectado", 20)
    janela.click("#power")
    check(de_volta and until(lambda: janela.text("#pill") == "Desligado", 10),
          f"e volta ao primeiro Holyrics, desligado ({janela.text('#conn-prog')}, {janela.text('#pill')})")


CHAMADA_RECUSADA = ("Texto demais de uma vez: o Sambriquel não recebe um pedido desse tamanho. "
                    "Envie menos texto de cada vez.")

# One call of N times a letter, through the bridge ("invoke") or posted to the shell
# directly ("direto"), and a small call right after it; the times in ms from the moment
# the big call is made (its text is built before).
CHAMADA_GRANDE = """
const N = %d, letra = '%s', modo = '%s';
let texto = letra.repeat(N);
const r = {};
const t0 = performance.now();
let grande;
try {
  grande = modo === 'invoke' ? window.__SAMBRIQUEL__.invoke('montar_analisar', { texto })
    : window.webkit.messageHandlers.sambriquel.postMessage(JSON.stringify({ nome: 'montar_analisar', args: { texto } }));
} catch (e) {
  grande = Promise.reject(e);
}
texto = null;
const ms = () => Math.round(performance.now() - t0);
const outra = window.__SAMBRIQUEL__.invoke('aviso_atual').then(
  () => { r.outra = 'respondida'; r.outra_ms = ms(); }, (e) => { r.outra = String(e); r.outra_ms = ms(); });
const recusa = Promise.resolve(grande).then(() => { r.grande = 'aceita'; r.grande_ms = ms(); },
  (e) => { r.grande = e && typeof e === 'object' && 'message' in e ? e.message : String(e); r.grande_ms = ms(); });
Promise.all([outra, recusa]).then(() => done(r));
"""


def memoria_mb(pid, campo):
    """A memory line of the process, in MB: "VmRSS" now, "VmHWM" the most since its peak
    was last reset."""
    for linha in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if linha.startswith(campo + ":"):
            return int(linha.split()[1]) // 1024
    return None


def politica_e_ponte(janela, log):
    """Hostile input at the page: markup that would run script, calls nested or long
    beyond reason, a pop-up action the pop-up does not have, the clipboard without a click."""
    # Markup from outside that carries an inline handler or script runs nothing, and the
    # policy is what stopped it (the violation is reported).
    janela.run("window.__barrado = []; window.__inline = 0;"
               "document.addEventListener('securitypolicyviolation', e => window.__barrado.push(e.violatedDirective));"
               "document.body.insertAdjacentHTML('beforeend', '<img id=\"mau\" src=\"nada.png\" onerror=\"window.__inline = 1\">');"
               "const s = document.createElement('script'); s.textContent = 'window.__inline = 2';"
               "document.body.appendChild(s); return true")
    barrado = until(lambda: len(janela.run("return window.__barrado")) >= 2, 5)
    check(barrado and janela.run("return window.__inline") == 0,
          f"script embutido na página não roda ({janela.run('return [window.__inline, window.__barrado]')})")

    # Arguments nested beyond what the bridge reads are refused at once, every call answered.
    for niveis in (10_000, 50_000):
        inicio = time.monotonic()
        r = janela.run_async(
            f"let a = {{}}; for (let i = 0; i < {niveis}; i++) a = {{ a }};"
            "window.__SAMBRIQUEL__.invoke('log_js', { msg: 'fundo', a })"
            ".then(v => done({ ok: v }), e => done({ erro: String(e) }));")
        gasto = time.monotonic() - inicio
        check(r == {"erro": "chamada inválida"} and gasto < 1.0,
              f"{niveis} níveis de aninhamento: recusado em {gasto:.2f} s ({r})")
    r = janela.run_async("let a = {}; for (let i = 0; i < 100; i++) a = { a };"
                         "window.__SAMBRIQUEL__.invoke('log_js', { msg: 'cem níveis', a })"
                         ".then(v => done({ ok: v }), e => done({ erro: String(e) }));")
    check(r == {"ok": None}, f"100 níveis ainda passam ({r})")

    # A call larger than any the pages make is refused before it is written or read, in the
    # operator's words, and another call of the page is answered meanwhile: through the
    # bridge, and posted to the shell directly as a script of the page could (8 Mi emoji:
    # 32 MiB of UTF-8). Posted directly, WebKit itself carries the text across before the
    # shell can look at it, so the last case is held to the program's memory: the shell
    # takes nothing more for it.
    programa = program_pid()
    antes = memoria_mb(programa, "VmRSS")
    pathlib.Path(f"/proc/{programa}/clear_refs").write_text("5")
    for tamanho, letra, modo, limite_ms in ((16_000_000, "a", "invoke", 1000),
                                            (8 << 20, "🎵", "invoke", 1000),
                                            (2_000_000, "a", "direto", 1000),
                                            (8 << 20, "🎵", "direto", 30000)):
        r = janela.run_async(CHAMADA_GRANDE % (tamanho, letra, modo))
        check(r.get("grande") == CHAMADA_RECUSADA and r.get("outra") == "respondida"
              and r["grande_ms"] < limite_ms and r["outra_ms"] < limite_ms,
              f"{tamanho:,} × {letra} ({modo}): recusado em {r.get('grande_ms')} ms, outra chamada "
              f"respondida em {r.get('outra_ms')} ms ({r})")
    pico = memoria_mb(programa, "VmHWM")
    check(pico - antes < 190, f"as chamadas grandes levam o programa de {antes} a {pico} MB")

    # A long log line within the bound is answered and written cut.
    inicio = time.monotonic()
    r = janela.run_async("window.__SAMBRIQUEL__.invoke('log_js', { msg: 'enorme ' + 'x'.repeat(1 << 20) })"
                         ".then(v => done({ ok: v }), e => done({ erro: String(e) }));")
    gasto = time.monotonic() - inicio
    linhas = [l for l in log.read_text(errors="replace").splitlines() if "[janela] enorme " in l]
    check(r == {"ok": None} and gasto < 15, f"log_js de 1 MiB responde em {gasto:.1f} s ({r})")
    check(len(linhas) == 1 and len(linhas[0]) < 5000 and "[…cortada: " in linhas[0],
          f"a linha de 1 MiB entra cortada no log ({[len(l) for l in linhas]})")
    r = janela.invoke("aviso_acao", {"acao": "projetar\n2026 falso", "livro": 43, "cap": 3, "verso": 16})
    check("'acao'" in r.get("erro", ""), f"ação que o aviso não tem é recusada ({r})")

    # The clipboard: written from a click, not by a script on its own.
    # Well after anything the driver did, so that no gesture of its can count.
    sem_clique = janela.run_async("setTimeout(() => navigator.clipboard.writeText('sem clique')"
                                  ".then(() => done('escreveu'), e => done(String(e.name))), 1500);")
    check(sem_clique != "escreveu", f"script sem clique não escreve na área de transferência ({sem_clique})")
    copia = janela.run_async("setTimeout(() => done(document.execCommand('copy')), 1500);")
    check(copia is False, f"execCommand('copy') sem clique é negado ({copia})")
    janela.run("const b = document.createElement('button'); b.id = 'copiar-teste'; b.textContent = 'copiar';"
               "b.style = 'position:fixed;top:200px;left:300px;z-index:99999';"
               "b.addEventListener('click', () => navigator.clipboard.writeText('do clique')"
               ".then(() => { window.__copiou = 'sim'; }, e => { window.__copiou = String(e.name); }));"
               "document.body.appendChild(b); return true")
    janela.click("#copiar-teste")
    copiou = until(lambda: janela.run("return window.__copiou || ''"), 5)
    check(copiou == "sim", f"um clique escreve na área de transferência ({copiou})")
    janela.run("document.getElementById('copiar-teste').remove(); document.getElementById('mau').remove(); return true")


def main():
    with Palco(BUILD) as palco:
        return com_palco(palco)


def com_palco(palco):
    peers, work, data, env, display = palco.peers, palco.work, palco.dados, palco.env, palco.display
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
        # A background confirmed in Montar culto, through the page's own storage; read
        # again after the restart below.
        janela.run_async("import('./js/montar-estado.js').then(m => { m.lembrarFundo('nomes', 'tema-7'); done(true); })")
        icone = icone_da_janela(display, "^Sambriquel$")
        check(icone is not None and icone[0] >= 48 and icone[0] == icone[1],
              f"a janela principal tem o ícone do programa ({icone and icone[:2]})")
        if icone and icone[2] is not None:
            r, g, b = (icone[2] >> 16) & 255, (icone[2] >> 8) & 255, icone[2] & 255
            check(r > 150 and r > g > b, f"o ícone é o desenho do programa (pixel {r},{g},{b})")
        sem_digestos(janela)
        janela.screenshot("ao-vivo-desligado")
        # Configurações through the real bridge: a switch saves its key in the settings file.
        janela.click('.nav-btn[data-view="settings"]')
        shown = until(lambda: janela.run("return document.querySelector('#s-auto-start').getAttribute('aria-checked')"), 10)
        check(shown == "false", f"Configurações mostra o ajuste salvo (ligar sozinho: {shown})")
        janela.screenshot("configuracoes")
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
        janela.screenshot("ao-vivo-musica")
        last = until(lambda: slide_on_screen(port, token) == 6, 60)
        check(last, f"a sessão segue a música até o último slide (slide {slide_on_screen(port, token)})")
        fora_de_vista(janela, env)

        events = janela.run("return window.__eventos")
        kinds = [e.get("type") for e in events]
        check({"type": "power", "on": True} in events, "o evento power chega à página")
        check("song_start" in kinds and "decision" in kinds, f"eventos da sessão chegam em ordem ({kinds[:12]})")
        check("transcript" not in kinds, "transcrições não chegam às janelas")

        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+Left"], env=env, check=True)
        check(until(lambda: slide_on_screen(port, token) == 5, 10),
              f"Ctrl+Shift+Esquerda volta um slide (slide {slide_on_screen(port, token)})")

        resposta_lenta(janela, palco)

        janela.run("location.href = 'http://127.0.0.1:%d/'" % port)
        time.sleep(1.0)
        check(janela.run("return location.protocol") == "sambriquel:", "a navegação para fora é bloqueada")

        r = janela.invoke("power", {"on": False})
        check(r == {"ok": False}, f"power desliga ({r})")
        check(until(lambda: {"type": "power", "on": False} in janela.run("return window.__eventos"), 5),
              "o evento power desligado chega à página")

        montar_culto(janela, peers, data / "sambriquel.log")
        politica_e_ponte(janela, data / "sambriquel.log")
        reenvio_no_holyrics_documentado(janela, peers)
        aviso_de_permissao_ao_trocar(janela, peers)
        assistente(janela)
        digitar_nos_campos(janela, env, data, peers)
        janela.click('.nav-btn[data-view="help"]')
        janela.screenshot("ajuda")
        teclas = janela.run("return [...document.querySelectorAll('kbd')].map(k => k.textContent)")
        check("Ctrl" in teclas and "Control" not in teclas, "as teclas da janela dizem Ctrl")
        aviso = icone_da_janela(display, "^Sambriquel: cita")
        if aviso is not None:
            check(aviso[0] >= 48 and aviso[0] == aviso[1], f"o aviso de citação tem o ícone ({aviso[:2]})")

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
    # The program again, on the same folders: what the page stored is still there.
    janela = Janela(env)
    try:
        lembrado = janela.run_async("import('./js/montar-estado.js').then(m => done(m.fundoLembrado('nomes')))")
        check(lembrado == "tema-7", f"o fundo lembrado pelo Montar culto sobrevive ao reinício ({lembrado!r})")
        # The citation pop-up's page, drawn in this window for a look at it.
        janela.run("location.href = 'sambriquel://app/aviso.html'; return true")
        until(lambda: janela.run("return location.pathname.endsWith('aviso.html') && document.readyState === 'complete'"), 10)
        janela.screenshot("aviso")
    finally:
        pid = program_pid()
        janela.run("window.__SAMBRIQUEL__.janela.close(); return true")
        until(lambda: pid is None or not os.path.exists(f"/proc/{pid}") or is_zombie(pid), 10)
        janela.close()
    log = (data / "sambriquel.log").read_text()
    check("iniciado v3.8.9 | servidor " + peers["asr_base"] in log, "a linha de início está no log")
    check("ligado" in log and "desligado" in log, "ligar e desligar ficam no log")

    ligado_antes_da_pagina(palco)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main())
