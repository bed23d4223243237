// Shared by the service-builder page tests: a library, an analysis and the page
// opened on "Montar culto" with the mock bridge.
import { openPage } from './bridge-mock.mjs';

export const BIB = { ok: true, musicas: 120, projetor: 'holyrics', kind: null, error: null };
export const opcao = (idx, titulo, artista = '', extra = '') => ({ idx, id: 'id' + idx, titulo, artista, extra });

// A liturgy with a found song, two namesakes, a reading and a song not in the library.
export function analise(extra = {}) {
  return {
    itens: [
      { tipo: 'secao', titulo: 'Adoração', linha: 1 },
      { tipo: 'musica', status: 'ok', escrito: 'Grandioso és tu', escolha: 2, opcoes: [opcao(2, 'Grandioso És Tu', 'Hinário')], motivo: '', linha: 2 },
      { tipo: 'musica', status: 'confira', escrito: 'Castelo Forte', escolha: 4, opcoes: [opcao(4, 'Castelo Forte', 'Lutero', 'HNC 155'), opcao(9, 'Castelo Forte', 'Coral')], motivo: 'mesmo_nome', linha: 3 },
      { tipo: 'secao', titulo: 'Palavra', linha: 5 },
      { tipo: 'leitura', livro: 19, cap: 23, de: 1, ate: 6, nome: 'Salmos 23', escrito: 'Salmo 23', linha: 6 },
      { tipo: 'musica', status: 'nao_achei', escrito: 'Canção Desconhecida', escolha: null, opcoes: [], motivo: '', linha: 7 },
    ],
    cultos: [],
    partes: [{ titulo: 'Adoração', linha: 1, conteudo: '' }, { titulo: 'Palavra', linha: 5, conteudo: '' }],
    textos: [],
    linhas: 8,
    ...extra,
  };
}

export async function montarPage(env, answers = {}, opts = {}) {
  const p = await openPage(env, 'index.html', {
    answers: { montar_biblioteca: BIB, montar_separar: { liturgia: 'liturgia colada', textos: [] }, montar_analisar: analise(), ...answers },
    ...opts,
  });
  await p.page.click('.nav-btn[data-view="montar"]');
  await p.waitForCall('montar_biblioteca');
  return p;
}

// Each row's words as written (the tags' upper case is only styling), without its
// buttons, after a sign for its icon (♪ song, 📖 reading, 📄 text).
export const rows = (p) =>
  p.page.$$eval('#mt-lista .mt-row', (els) => els.map((e) => {
    const c = e.cloneNode(true);
    c.querySelector('.mt-row-btns').remove();
    const icone = { musica: '♪', leitura: '📖', texto: '📄' }[c.querySelector('[data-icone]')?.dataset.icone] ?? '';
    const leaves = [...c.querySelectorAll('*')].filter((k) => k.children.length === 0);
    return [icone, ...leaves.map((k) => k.textContent.replace(/\s+/g, ' ').trim())].filter((t) => t).join(' ');
  }));
export const waitText = (p, sel, re) => p.page.waitForFunction(([s, r]) => new RegExp(r).test(document.querySelector(s)?.innerText ?? ''), [sel, re.source]);

export async function choosePdf(p, name, buffer, mimeType = 'application/pdf') {
  await p.page.setInputFiles('#mt-file', { name, mimeType, buffer });
}

export async function pasteAndReview(p, text = 'Cântico 1 | Grandioso') {
  await p.page.fill('#mt-colado', text);
  await p.page.click('#mt-conferir');
  await waitText(p, '#mt-titulo', /Conferir a lista/);
}


// A real paste: the text put on the clipboard, then Ctrl+V in the box, with its caret or
// selection at [de, ate] (at the end when not given). Gives the milliseconds the key press took.
export async function colarComTeclas(p, sel, texto, [de, ate] = [null, null]) {
  await p.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await p.page.evaluate((t) => navigator.clipboard.writeText(t), texto);
  await p.page.focus(sel);
  await p.page.$eval(sel, (e, [a, b]) => e.setSelectionRange(a ?? e.value.length, b ?? e.value.length), [de, ate]);
  const inicio = Date.now();
  await p.page.keyboard.press('Control+V');
  return Date.now() - inicio;
}
