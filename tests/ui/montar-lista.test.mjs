// The service builder's rules that need no page: item states, the sent list,
// text placement, the service filter, the default playlist name, slide cutting,
// and the rebuilding of PDF lines from positioned text pieces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as L from '../../ui/js/montar-lista.js';
import { linhasDaPagina } from '../../ui/montar-pdf.js';

const opcao = (idx, titulo = 'T' + idx) => ({ idx, id: 'id' + idx, titulo, artista: 'A', extra: '' });
const musica = (extra = {}) => ({ tipo: 'musica', escrito: 'x', status: 'ok', opcoes: [opcao(1)], escolha: 1, confirmado: true, soNome: false, tirado: false, ...extra });

test('the state of an item', () => {
  const cases = [
    [{ tipo: 'texto', confirmado: true }, 'texto'],
    [{ tipo: 'texto', confirmado: false }, 'texto_conf'],
    [{ tipo: 'secao' }, 'secao'],
    [{ tipo: 'leitura' }, 'leitura'],
    [musica({ soNome: true, status: 'nao_achei', opcoes: [] }), 'nome'],
    [musica(), 'ok'],
    [musica({ escolha: 7 }), 'confira'], // the choice is not among the options
    [musica({ confirmado: false }), 'confira'],
    [musica({ confirmado: false, escolha: null, motivo: 'mesmo_nome', opcoes: [opcao(1), opcao(2)] }), 'confira'],
    [musica({ status: 'nao_achei', confirmado: false }), 'nao_achei'],
    [musica({ status: 'confira', opcoes: [], confirmado: false }), 'nao_achei'],
    [musica({ escolha: 0, opcoes: [opcao(0)] }), 'ok'], // index 0 is a real choice
  ];
  for (const [item, want] of cases) assert.equal(L.estado(item), want, JSON.stringify(item));
});

test('the next pending item skips removed ones', () => {
  const itens = [musica(), musica({ confirmado: false, tirado: true }), { tipo: 'leitura' }, { tipo: 'texto', confirmado: false }];
  assert.equal(L.proximoPendente(itens), 3);
  itens[3].confirmado = true;
  assert.equal(L.proximoPendente(itens), -1);
});

test('the sent list holds sections until something follows them', () => {
  const sec = (titulo, extra = {}) => ({ tipo: 'secao', titulo, tirado: false, ...extra });
  const leitura = { tipo: 'leitura', livro: 19, cap: 23, de: 1, ate: 6, nome: 'Salmos 23', escrito: 'Salmo 23', linha: 4, tirado: false };
  const fundos = [{ id: 'f1', nome: 'Azul', tipo: 'theme' }];
  const texto = (extra) => ({ tipo: 'texto', titulo: '  ', slides: ['a', 'b'], fundo: 'f1', confirmado: true, tirado: false, ...extra });
  const cases = [
    {
      name: 'a section with its items removed is dropped; two in a row keep the second',
      itens: [sec('Adoração'), musica({ tirado: true }), sec('Palavra'), sec('Oração'), leitura],
      want: [{ tipo: 'secao', titulo: 'Oração' }, { tipo: 'leitura', livro: 19, cap: 23, de: 1, ate: 6, nome: 'Salmos 23' }],
    },
    {
      name: 'pending songs, texts without slides and a trailing section are left out',
      itens: [musica({ confirmado: false }), texto({ slides: [] }), musica({ soNome: true, escrito: 'Hino 5' }), sec('Fim')],
      want: [{ tipo: 'nome', titulo: 'Hino 5' }],
    },
    {
      name: 'a chosen song sends its option; a text its trimmed title or "Texto" and its background kind',
      itens: [sec('Louvor'), musica({ opcoes: [opcao(3, 'Castelo Forte')], escolha: 3 }), texto({}), texto({ titulo: ' Avisos ', fundo: '' })],
      want: [
        { tipo: 'secao', titulo: 'Louvor' },
        { tipo: 'musica', id: 'id3', titulo: 'Castelo Forte' },
        { tipo: 'texto', titulo: 'Texto', slides: ['a', 'b'], fundo: 'f1', fundo_tipo: 'theme' },
        { tipo: 'texto', titulo: 'Avisos', slides: ['a', 'b'], fundo: null, fundo_tipo: null },
      ],
    },
    { name: 'an unconfirmed text is not sent', itens: [sec('A'), texto({ confirmado: false })], want: [] },
  ];
  for (const c of cases) assert.deepEqual(L.listaParaEnviar(c.itens, fundos), c.want, c.name);
});

test('the default playlist name', () => {
  const cultos = [{ titulo: 'Manhã', linha: 0, ate: 10 }, { titulo: 'Noite', linha: 10, ate: 1e15 }];
  const cases = [
    [new Date(2026, 2, 14, 19, 30), [], 0, 'Culto 15/03'],
    [new Date(2026, 2, 14, 17, 59), [], 0, 'Culto 14/03'],
    [new Date(2026, 2, 14, 18, 0), cultos, 1, 'Culto 15/03 Noite'],
    [new Date(2026, 11, 31, 20, 0), [cultos[0]], 0, 'Culto 01/01'], // one service: no title
    [new Date(2026, 0, 5, 9, 0), [{ titulo: 'x'.repeat(80) }, cultos[1]], 0, ('Culto 05/01 ' + 'x'.repeat(80)).slice(0, 60)],
  ];
  for (const [agora, cs, i, want] of cases) assert.equal(L.nomePadrao(agora, cs, i), want);
});

test('cutting a text into slides', () => {
  const cases = [
    ['um\n\n\n\ndois', ['um', 'dois']], // three blank lines make one cut
    ['um\n \t \ndois', ['um', 'dois']], // a line of blanks and tabs is blank
    ['  a  \r\n b\r\n\r\nc', ['a\nb', 'c']],
    ['\n\n  \n', []],
    ['x\n\u00a0\ny', ['x\ny']], // a no-break space is not a cut, but its line is empty after trimming
  ];
  for (const [texto, want] of cases) assert.deepEqual(L.cortarSlides(texto), want, JSON.stringify(texto));
});

test('long slides: 261 characters is long, 260 is not', () => {
  const slides = ['a'.repeat(260), 'b'.repeat(261), 'ç'.repeat(260), 'c'.repeat(300)];
  assert.deepEqual(L.compridos(slides), [2, 4]);
  assert.equal(L.avisoCompridos(slides), 'Os slides 2, 4 estão compridos: a letra fica pequena no telão. Uma linha em branco no meio divide em dois.');
  assert.equal(L.avisoCompridos(slides.slice(0, 2)), 'O slide 2 está comprido: a letra fica pequena no telão. Uma linha em branco no meio divide em dois.');
  assert.equal(L.avisoCompridos(['curto']), '');
});

test('placing texts by line numbers', () => {
  const partes = [{ titulo: 'Adoração', linha: 2 }, { titulo: 'Palavra', linha: 10 }, { titulo: 'Envio', linha: 20 }];
  const base = () => [
    { tipo: 'secao', titulo: 'Adoração', linha: 2 },
    { tipo: 'musica', escrito: 'm1', linha: 3 },
    { tipo: 'leitura', nome: 'Sl 23', linha: 11 },
    { tipo: 'musica', escrito: 'm2', linha: 21 },
  ];
  const nomes = (todos) => todos.map((i) => `${i.titulo ?? i.escrito ?? i.nome}@${i.linha}`);
  const cases = [
    { name: 'own line + 0.5, the part has its section', parte: 0, linha: 3, want: ['Adoração@2', 'm1@3', 'T@3.5', 'Sl 23@11', 'm2@21'] },
    { name: 'no own line: before the next part, whose title comes back', parte: 1, linha: null, want: ['Adoração@2', 'm1@3', 'Palavra@10', 'Sl 23@11', 'T@19.5', 'm2@21'] },
    { name: 'the last part: its line + 0.9', parte: 2, linha: undefined, want: ['Adoração@2', 'm1@3', 'Sl 23@11', 'Envio@20', 'T@20.9', 'm2@21'] },
    { name: 'no part: loose at the end, above every line', parte: null, linha: 5, want: ['Adoração@2', 'm1@3', 'Sl 23@11', 'm2@21', 'T@22'] },
    { name: 'a part that does not exist is loose too', parte: 9, linha: 5, want: ['Adoração@2', 'm1@3', 'Sl 23@11', 'm2@21', 'T@22'] },
  ];
  for (const c of cases) {
    const todos = base();
    const t = { tipo: 'texto', titulo: 'T' };
    L.situarTexto(todos, t, c.parte, c.linha, partes);
    assert.deepEqual(nomes(todos), c.want, c.name);
    assert.equal(t.solto, c.want.at(-1) === 'T@22', c.name);
  }
  // A later text goes after an earlier loose one, and loose items never push a placed one down.
  const todos = base();
  L.situarTexto(todos, { tipo: 'texto', titulo: 'S1' }, null, null, partes);
  L.situarTexto(todos, { tipo: 'texto', titulo: 'S2' }, null, null, partes);
  L.situarTexto(todos, { tipo: 'texto', titulo: 'P' }, 2, 30, partes);
  assert.deepEqual(nomes(todos), ['Adoração@2', 'm1@3', 'Sl 23@11', 'Envio@20', 'm2@21', 'S1@22', 'S2@23', 'P@30.5']);
});

test('the items of one service', () => {
  const todos = [{ n: 'a', linha: 1 }, { n: 'b', linha: 5 }, { n: 'c', linha: 9 }, { n: 'solto', linha: 99, solto: true }];
  const cultos = [{ titulo: 'Manhã', linha: 0, ate: 5 }, { titulo: 'Noite', linha: 5, ate: 2e12 }];
  const n = (xs) => xs.map((x) => x.n);
  assert.deepEqual(n(L.itensDoCulto(todos, cultos, 0)), ['a', 'solto']);
  assert.deepEqual(n(L.itensDoCulto(todos, cultos, 1)), ['b', 'c', 'solto']);
  assert.deepEqual(n(L.itensDoCulto(todos, [cultos[0]], 0)), ['a', 'b', 'c', 'solto'], 'one service shows everything');
});

test('the rows a view of the list needs', () => {
  const dez = Array(10).fill(50); // rows of 50 px: 500 px in all
  const cases = [
    { name: 'a short list is drawn whole', alturas: [44, 60, 60], topo: 0, vista: 400, margem: 400, want: { de: 0, ate: 3, antes: 0, fim: 164, depois: 0 } },
    { name: 'the top: the view and a margin below', alturas: dez, topo: 0, vista: 100, margem: 100, want: { de: 0, ate: 4, antes: 0, fim: 200, depois: 300 } },
    { name: 'the middle: a margin above and below', alturas: dez, topo: 240, vista: 100, margem: 100, want: { de: 2, ate: 9, antes: 100, fim: 450, depois: 50 } },
    { name: 'a row partly in the margin is drawn', alturas: dez, topo: 160, vista: 50, margem: 50, want: { de: 2, ate: 6, antes: 100, fim: 300, depois: 200 } },
    { name: 'the end', alturas: dez, topo: 400, vista: 100, margem: 100, want: { de: 6, ate: 10, antes: 300, fim: 500, depois: 0 } },
    { name: 'a view past the end of a list grown shorter is taken at the end', alturas: dez, topo: 4000, vista: 100, margem: 100, want: { de: 6, ate: 10, antes: 300, fim: 500, depois: 0 } },
    { name: 'no rows', alturas: [], topo: 0, vista: 100, margem: 100, want: { de: 0, ate: 0, antes: 0, fim: 0, depois: 0 } },
  ];
  for (const c of cases) assert.deepEqual(L.janela(c.alturas, c.topo, c.vista, c.margem), c.want, c.name);
});

// A piece as PDF.js gives it: text, x, y, width, height.
const p = (str, x, y, width, height = 12, extra = {}) => ({ str, transform: [height, 0, 0, height, x, y], width, height, ...extra });

test('rebuilding lines from PDF text pieces', () => {
  const cases = [
    { name: 'a time far left of its title', items: [p('19h00', 72, 700, 33), p('Prelúdio', 250, 700, 44)], want: ['19h00 | Prelúdio'] },
    { name: 'touching pieces of one word', items: [p('Ora', 72, 700, 20), p('ção', 93.4, 700, 20)], want: ['Oração'] },
    { name: 'a small gap is a blank', items: [p('Salmo', 72, 700, 33), p('23', 107, 700, 12)], want: ['Salmo 23'] },
    { name: 'no double blank when a piece already has one', items: [p('Salmo ', 72, 700, 36), p('23', 110, 700, 12)], want: ['Salmo 23'] },
    { name: 'lower by more than half the height starts a line', items: [p('um', 72, 700, 20), p('dois', 95, 693.9, 20)], want: ['um', 'dois'] },
    { name: 'a slight baseline shift stays on the line', items: [p('um', 72, 700, 20), p('dois', 95, 698.5, 20)], want: ['um dois'] },
    { name: 'more than two heights to the left starts a line', items: [p('coluna um', 300, 700, 60), p('coluna dois', 72, 700, 60)], want: ['coluna um', 'coluna dois'] },
    { name: 'a line end mark ends the line, also on a blank piece', items: [p('a', 72, 700, 6), p('', 78, 700, 0, 0, { hasEOL: true }), p('b', 80, 700, 6)], want: ['a', 'b'] },
    { name: 'blank pieces never decide a gap', items: [p('19h00', 72, 700, 33), p(' ', 105, 700, 140, 0), p('Culto', 250, 700, 30)], want: ['19h00 | Culto'] },
    {
      // a: no height, no transform scale → 10; b: its transform's 20 (gap 2 < 2.4 joins);
      // c: 10 again (gap 1.3 > 1.2 is a blank)
      name: 'missing height: the transform, then 10',
      items: [p('a', 72, 700, 6, 0), { str: 'b', transform: [1, 0, 0, 20, 80, 700], width: 6 }, { str: 'c', transform: [1, 0, 0, 0, 87.3, 700], width: 6 }],
      want: ['ab c'],
    },
    { name: 'runs of white space become one blank', items: [p('  a \t  b  ', 72, 700, 40, 12, { hasEOL: true })], want: ['a b'] },
  ];
  for (const c of cases) assert.deepEqual(linhasDaPagina(c.items), c.want, c.name);
});
