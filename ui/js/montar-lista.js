// The service builder's list rules, free of the page: the state of an item,
// what is pending, the list sent to the presentation program, where a text
// goes in the liturgy, the items of one service, the default playlist name and
// the cutting of a text into slides.

// Longer slides come out in small letters on the screen (the same limit as the
// text preparation of the program).
export const MAX_SLIDE = 260;

export function estado(it) {
  if (it.tipo === 'texto') return it.confirmado ? 'texto' : 'texto_conf';
  if (it.tipo === 'secao' || it.tipo === 'leitura') return it.tipo;
  if (it.soNome) return 'nome';
  const opcoes = Array.isArray(it.opcoes) ? it.opcoes : [];
  if (it.confirmado && it.escolha !== null && it.escolha !== undefined && opcoes.some((o) => o.idx === it.escolha)) return 'ok';
  if (it.status === 'nao_achei' || opcoes.length === 0) return 'nao_achei';
  return 'confira';
}

const PENDENTES = new Set(['confira', 'nao_achei', 'texto_conf']);
export const pendente = (it) => !it.tirado && PENDENTES.has(estado(it));

// Index of the first non-removed pending item, or −1.
export const proximoPendente = (itens) => itens.findIndex(pendente);

export const opcaoEscolhida = (it) =>
  (Array.isArray(it.opcoes) ? it.opcoes : []).find((o) => o.idx === it.escolha) || null;

function envio(it, fundos) {
  switch (estado(it)) {
    case 'ok': {
      const o = opcaoEscolhida(it);
      return { tipo: 'musica', id: o.id, titulo: o.titulo };
    }
    case 'nome':
      return { tipo: 'nome', titulo: it.escrito };
    case 'leitura':
      return { tipo: 'leitura', livro: it.livro, cap: it.cap, de: it.de, ate: it.ate, nome: it.nome };
    case 'texto': {
      if (!it.slides || it.slides.length === 0) return null;
      const f = it.fundo ? fundos.find((x) => x.id === it.fundo) : null;
      return {
        tipo: 'texto',
        titulo: String(it.titulo ?? '').trim() || 'Texto',
        slides: it.slides,
        fundo: it.fundo || null,
        fundo_tipo: f ? f.tipo : null,
      };
    }
    default:
      return null;
  }
}

// The list for montar_enviar. A section is held until something after it is
// sent, so an emptied section is dropped and of two in a row only the second goes.
export function listaParaEnviar(itens, fundos = []) {
  const out = [];
  let secao = null;
  for (const it of itens) {
    if (it.tirado) continue;
    if (it.tipo === 'secao') {
      secao = { tipo: 'secao', titulo: it.titulo };
      continue;
    }
    const e = envio(it, fundos);
    if (!e) continue;
    if (secao) out.push(secao);
    secao = null;
    out.push(e);
  }
  return out;
}

const dois = (n) => String(n).padStart(2, '0');

// "Culto dd/mm" for today, or tomorrow from 18:00 on (the list is usually made
// the evening before); with several services, the shown one's title after it.
export function nomePadrao(agora, cultos, culto) {
  const d = new Date(agora.getTime());
  if (d.getHours() >= 18) d.setDate(d.getDate() + 1);
  let nome = `Culto ${dois(d.getDate())}/${dois(d.getMonth() + 1)}`;
  if (cultos.length >= 2 && cultos[culto]) nome += ' ' + cultos[culto].titulo;
  return nome.slice(0, 60);
}

// One slide per block of lines; a line of only blanks or tabs is blank, and
// several blank lines count as one.
export function cortarSlides(texto) {
  const slides = [];
  let bloco = [];
  const fecha = () => {
    if (bloco.length) slides.push(bloco.join('\n'));
    bloco = [];
  };
  for (const linha of String(texto ?? '').replace(/\r\n?/g, '\n').split('\n')) {
    if (/^[ \t]*$/.test(linha)) {
      fecha();
      continue;
    }
    const t = linha.trim();
    if (t) bloco.push(t);
  }
  fecha();
  return slides;
}

export const tamanho = (s) => [...String(s)].length;

// 1-based numbers of the long slides.
export const compridos = (slides) =>
  slides.map((s, i) => (tamanho(s) > MAX_SLIDE ? i + 1 : 0)).filter((k) => k > 0);

export function avisoCompridos(slides) {
  const ks = compridos(slides);
  if (ks.length === 0) return '';
  const inicio = ks.length === 1 ? `O slide ${ks[0]} está comprido` : `Os slides ${ks.join(', ')} estão compridos`;
  return inicio + ': a letra fica pequena no telão. Uma linha em branco no meio divide em dois.';
}

const naoSolto = (it) => !it.solto;

function inserirAntes(todos, item, linha) {
  const i = todos.findIndex((it) => naoSolto(it) && it.linha > linha);
  if (i < 0) todos.push(item);
  else todos.splice(i, 0, item);
}

// Puts a text item into the analysis order. `linhaTexto` is the liturgy line
// where the text was found (or null), `parte` the index of its part.
export function situarTexto(todos, item, parte, linhaTexto, partes) {
  const p = parte !== null && parte !== undefined ? partes[parte] : undefined;
  if (!p) {
    item.solto = true;
    item.linha = todos.reduce((m, it) => Math.max(m, Number(it.linha) || 0), 0) + 1;
    todos.push(item);
    return;
  }
  item.solto = false;
  if (linhaTexto !== null && linhaTexto !== undefined) item.linha = linhaTexto + 0.5;
  else if (partes[parte + 1]) item.linha = partes[parte + 1].linha - 0.5;
  else item.linha = p.linha + 0.9;
  // The part's title comes back over the text when the analysis had no section for it.
  if (!todos.some((it) => it.tipo === 'secao' && it.linha === p.linha)) {
    inserirAntes(todos, { tipo: 'secao', titulo: p.titulo, linha: p.linha, tirado: false }, p.linha);
  }
  inserirAntes(todos, item, item.linha);
}

// The items of the chosen service: the loose ones and those inside its lines.
export function itensDoCulto(todos, cultos, culto) {
  if (cultos.length <= 1 || !cultos[culto]) return todos.slice();
  const c = cultos[culto];
  const ate = Number(c.ate) > 1e12 ? Infinity : Number(c.ate);
  return todos.filter((it) => it.solto || (it.linha >= c.linha && it.linha < ate));
}

// Counts for the chips and the "Falta conferir" line.
export function contagens(itens) {
  const c = { musicas: 0, leituras: 0, textos: 0, conferir: 0, naoAchei: 0, musicasPend: 0, textosPend: 0, tirados: 0 };
  for (const it of itens) {
    if (it.tirado) {
      c.tirados++;
      continue;
    }
    const e = estado(it);
    if (e === 'ok' || e === 'nome') c.musicas++;
    else if (e === 'leitura') c.leituras++;
    if (e === 'texto' || e === 'texto_conf') c.textos++;
    if (e === 'confira' || e === 'texto_conf') c.conferir++;
    if (e === 'nao_achei') c.naoAchei++;
    if (e === 'confira' || e === 'nao_achei') c.musicasPend++;
    if (e === 'texto_conf') c.textosPend++;
  }
  return c;
}

export const plural = (n, um, varios) => `${n} ${n === 1 ? um : varios}`;

// The rows a view of a list needs, for rows of the given heights: those from `margem` above
// the view's top (`topo`, from the list's top) to `margem` below its end (`vista` tall), as
// the indices [de, ate), where they start and end (`antes`, `fim`) and the room the rows
// after them take (`depois`). A view past the end (the list grew shorter) is taken at the end.
export function janela(alturas, topo, vista, margem) {
  const total = alturas.reduce((s, a) => s + a, 0);
  const inicio = Math.max(0, Math.min(topo, total - vista));
  let y = 0;
  let de = 0;
  while (de < alturas.length && y + alturas[de] <= inicio - margem) y += alturas[de++];
  const antes = y;
  let ate = de;
  while (ate < alturas.length && y < inicio + vista + margem) y += alturas[ate++];
  return { de, ate, antes, fim: y, depois: total - y };
}
