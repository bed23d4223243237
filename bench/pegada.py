#!/usr/bin/python3
"""What the whole program costs on the projection computer: start time, CPU and memory of
the program and every WebKit helper it starts, in the states the operator leaves it in.
It reports; it does not judge.

    pegada.py BUILD_DIR [--janela S] [--cpus LIST] [--programa PATH] [--estado NAME ...]

--janela  the sampling window of each state, in seconds (10 by default; 60 for a fuller picture)
--cpus    pin the program's tree with taskset (e.g. 2 or 2,3); unpinned by default
--estado  measure only this state (primeira, ao-vivo, assistente; repeatable); all by default

States, each in fresh folders under Xvfb against the project's fakes:
  primeira execução  no settings: the first-run wizard open, nothing typed
  página ao vivo     onboarded, assistant off: the live page idle (started twice in the same
                     folders: the first start and a later one)
  assistente ligado  onboarded, assistant switched on at start, following the fake's song
"""
import argparse
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from programa_real import Palco, Programa, resumo  # noqa: E402


def inicio(p, rotulo):
    iniciado = p.esperar_log("iniciado v", 60)
    pronta = p.esperar_log("interface pronta", 60)
    fmt = lambda t: "—" if t is None else f"{t:.2f} s"
    print(f"  {rotulo}: exec → \"iniciado\" {fmt(iniciado)}, exec → \"interface pronta\" {fmt(pronta)}")
    return pronta is not None


def estado(p, nome, janela, assentar):
    m = p.medir(janela)
    print(f"  {nome} ({janela:g} s, a partir de {assentar:g} s depois da interface pronta): {resumo(m)}")


def primeira(o, assentar):
    with Palco(o.build) as palco:
        with Programa(palco, o.programa, o.cpus) as p:
            if inicio(p, "primeira execução"):
                time.sleep(assentar)
                estado(p, "assistente de primeira execução aberto", o.janela, assentar)


def ao_vivo(o, assentar):
    with Palco(o.build) as palco:
        palco.escrever_ajustes()
        for vez in ("primeiro início", "início seguinte"):
            with Programa(palco, o.programa, o.cpus) as p:
                ok = inicio(p, vez)
                if ok and vez == "início seguinte":
                    time.sleep(assentar)
                    estado(p, "página ao vivo parada, assistente desligado", o.janela, assentar)
            palco.log.unlink(missing_ok=True)


def assistente(o, assentar):
    with Palco(o.build) as palco:
        palco.escrever_ajustes(auto_start=True)
        with Programa(palco, o.programa, o.cpus) as p:
            inicio(p, "com o assistente ligado ao abrir")
            if p.esperar_log("ligado", 30) is None:
                print("  o assistente não ligou: sem medida neste estado")
                return
            time.sleep(assentar)
            estado(p, "assistente seguindo uma música", o.janela, assentar)


ESTADOS = {"primeira": primeira, "ao-vivo": ao_vivo, "assistente": assistente}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--janela", type=float, default=10)
    ap.add_argument("--cpus")
    ap.add_argument("--programa")
    ap.add_argument("--estado", action="append", choices=list(ESTADOS))
    o = ap.parse_args()
    print(f"Pegada do programa inteiro (programa + processos do WebKit), carga da máquina "
          f"{os.getloadavg()[0]:.1f} em {os.cpu_count()} núcleos" + (f", fixado em {o.cpus}" if o.cpus else ""))
    # The start-up work (the first paint, the update check, the first toasts fading) is
    # left out of the windows.
    assentar = 6.0
    for nome, medir in ESTADOS.items():
        if not o.estado or nome in o.estado:
            medir(o, assentar)
    return 0


if __name__ == "__main__":
    sys.exit(main())
