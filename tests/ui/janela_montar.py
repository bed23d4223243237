#!/usr/bin/python3
"""Montar culto in the real window, at the sizes an operator may give it: a real paste (the
text held on the X clipboard by another program, Ctrl+V pressed through xdotool) past the
bound is refused as it comes, the box keeping what it held and the clipboard its text; a
paste that fits goes in, composed; and the review of a liturgy of thousands of rows is drawn
without holding the page, every row reached by scrolling. A beat in the page times how long
the page is held.

    janela_montar.py BUILD_DIR [PROGRAM]
"""
import pathlib
import subprocess
import sys
import time
import unicodedata

import janela_real
from janela_real import Janela, check, until
from programa_real import Palco

AREA = pathlib.Path(__file__).resolve().parent / "area_de_transferencia.py"
MAX = 250_000

# Records every pause of the page's main loop longer than 50 ms, from now on.
BATIDA = """
window.__pausas = []; let ultima = performance.now();
clearInterval(window.__batida);
window.__batida = setInterval(() => { const t = performance.now(); if (t - ultima > 50) __pausas.push(Math.round(t - ultima)); ultima = t; }, 10);
return true;
"""


def batida(janela):
    janela.run(BATIDA)


def maior_pausa(janela):
    return max(janela.run("return window.__pausas") or [0])


def milhares(n):
    return f"{n:,}".replace(",", ".")


def liturgia(caracteres):
    """Songs of the fake library with a prayer every fourth line: about 31 characters a row."""
    linhas, n, tamanho = [], 0, 0
    while tamanho < caracteres:
        n += 1
        linha = "Oração" if n % 4 == 0 else f"Cântico {n} | Castelo Forte"
        linhas.append(linha)
        tamanho += len(linha) + 1
    return "\n".join(linhas)[:caracteres]


class Area:
    """A text held on the X clipboard by another program while the block runs."""

    def __init__(self, palco, texto):
        self.palco, self.texto = palco, texto

    def __enter__(self):
        arquivo = self.palco.work / "copiado.txt"
        arquivo.write_text(self.texto, encoding="utf-8")
        self.dono = subprocess.Popen(["/usr/bin/python3", str(AREA), str(arquivo)], env=self.palco.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.dono.stdout.readline()
        return self

    def agora(self):
        return subprocess.run(["/usr/bin/python3", str(AREA), "--ler"], env=self.palco.env,
                              capture_output=True, timeout=60).stdout.decode()

    def __exit__(self, *exc):
        self.dono.stdin.close()
        self.dono.wait(10)
        return False


def ctrl_v(palco, janela, caixa):
    """Ctrl+V pressed into `caixa`, its caret at the end, as the operator presses it."""
    janela.run("const c = document.querySelector(arguments[0]); c.focus();"
               "c.setSelectionRange(c.value.length, c.value.length); return true", caixa)
    janela_x = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Sambriquel$"], env=palco.env,
                              capture_output=True, text=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", janela_x], env=palco.env, check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+v"], env=palco.env, check=True)


def colar(palco, janela):
    """Pastes into the liturgy box through the real clipboard."""
    caixa = lambda: janela.run("return document.querySelector('#mt-colado').value")  # noqa: E731
    erro = lambda: janela.text("#mt-erro") or ""  # noqa: E731

    # Past the bound: refused at once, in the program's words, and nothing is lost.
    enorme = liturgia(1 << 20)
    casos = [("1 MiB numa caixa com texto", "Culto de domingo\n", enorme),
             ("o que a caixa já tem passa do limite", liturgia(200_000), liturgia(60_000))]
    for nome, antes, colado in casos:
        janela.run("document.querySelector('#mt-colado').value = arguments[0];"
                   "document.querySelector('#mt-erro').innerHTML = ''; return true", antes)
        time.sleep(1)
        with Area(palco, colado) as area:
            batida(janela)
            inicio = time.monotonic()
            ctrl_v(palco, janela, "#mt-colado")
            recusado = until(lambda: "grande demais" in erro(), 30, 0.05)
            gasto = time.monotonic() - inicio
            pausa = maior_pausa(janela)
            n = len(antes) + len(colado)
            esperado = (f"Texto grande demais: {milhares(n)} caracteres, e o Montar culto lê até {milhares(MAX)}. "
                        "Cole só a liturgia e os textos do culto.")
            print(f"info: {nome}: recusado em {gasto:.2f} s, página parada no máximo {pausa} ms")
            check(recusado and erro() == esperado, f"{nome}: recusado com o aviso ({erro()[:100]})")
            check(gasto < 5 and pausa < 2000, f"{nome}: a página segue respondendo ({gasto:.2f} s, pausa {pausa} ms)")
            check(caixa() == antes, f"{nome}: a caixa fica como estava")
            check(area.agora() == colado, f"{nome}: o texto continua na área de transferência")

    # A paste that fits goes in, its accents written as letter and mark composed.
    cabe = liturgia(150_000)
    with Area(palco, unicodedata.normalize("NFD", cabe)):
        janela.run("document.querySelector('#mt-colado').value = 'Culto\\n'; return true")
        ctrl_v(palco, janela, "#mt-colado")
        entrou = until(lambda: janela.run("return document.querySelector('#mt-colado').value.length") > 6, 30, 0.05)
        check(entrou and caixa() == "Culto\n" + cabe and erro() == "",
              "um texto que cabe entra na caixa, composto")
    return cabe


def revisao(janela, texto):
    """The review of a liturgy of thousands of rows."""
    janela.run("document.querySelector('#mt-colado').value = arguments[0]; return true", texto)
    time.sleep(1)
    batida(janela)
    inicio = time.monotonic()
    janela.click("#mt-conferir")
    pronta = until(lambda: janela.text("#mt-titulo") == "Conferir a lista", 120, 0.05)
    gasto = time.monotonic() - inicio
    time.sleep(1)
    pausa = maior_pausa(janela)
    linhas = janela.run("return document.querySelectorAll('#mt-lista .mt-row').length")
    print(f"info: revisão de {len(texto)} caracteres: pronta em {gasto:.2f} s (com a análise), "
          f"página parada no máximo {pausa} ms, {linhas} linhas desenhadas")
    check(pronta, "a liturgia longa vira a lista")
    check(pausa < 1500, f"a revisão não segura a página ({pausa} ms)")
    itens = janela.run_async("import('./js/montar-estado.js').then(({ M }) => done(M.itens.length))")
    check(itens > 4000 and 0 < linhas < 100, f"só as linhas à vista são desenhadas ({linhas} de {itens})")
    janela.run("const l = document.querySelector('#mt-lista'); l.scrollTop = l.scrollHeight; return true")
    ultima = f'#mt-lista .mt-row[data-i="{itens - 1}"]'
    check(until(lambda: janela.run("return !!document.querySelector(arguments[0])", ultima), 10),
          "rolando até o fim, a última linha aparece")
    janela.click(ultima)
    check(until(lambda: "aberto" in janela.run("return document.querySelector(arguments[0]).className", ultima), 10),
          "a última linha abre no painel")


def main():
    with Palco(janela_real.BUILD) as palco:
        palco.escrever_ajustes(modo_biblia=False)
        janela = Janela(palco.env)
        try:
            check(until(lambda: janela.run("const v = document.querySelector('#versao'); return v && v.textContent")
                        == "versão 3.8.9", 20), "a janela iniciou")
            janela.click('.nav-btn[data-view="montar"]')
            check(until(lambda: "músicas" in (janela.text("#mt-pill") or ""), 60), "Montar culto leu a biblioteca")
            texto = colar(palco, janela)
            revisao(janela, texto)
        finally:
            janela.close()
    print(f"{janela_real.passed} passed, {janela_real.failed} failed")
    return 1 if janela_real.failed else 0


if __name__ == "__main__":
    sys.exit(main())
