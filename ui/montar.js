// "Montar culto": a liturgy (PDF and/or pasted text) becomes the reviewed list
// of the service in the presentation program. Three screens: the input, the
// review list with its panel (js/montar-painel.js), and the result. The
// commands split, analyse, prepare and send; this page holds the choices.
import { M, acoes, $m, esc, errText, prog, isPro, cmd, log, toast, fundoLembrado, grandeDemais, compor, colar } from './js/montar-estado.js';
import * as L from './js/montar-lista.js';
import { desenharPainel, ligarPainel } from './js/montar-painel.js';
import { textoDoPdf } from './montar-pdf.js';

const PLACEHOLDER = [
  'Cole aqui a liturgia que chegou no WhatsApp ou no e-mail.',
  '',
  'Pode colar junto (ou com o PDF) o esboço do sermão, os nomes para oração e os avisos: cada um vira um texto na lista, e você confere antes.',
  '',
  'Exemplo:',
  'Leitura: Salmo 23',
  'Cântico 1 | Nome da música',
  '…',
].join('\n');

const MARKUP = `
<header class="page-head mt-head">
  <div>
    <h1><span id="mt-titulo">Montar culto</span> <span id="mt-beta" class="tag amber" hidden>beta</span></h1>
    <p id="mt-sub" class="muted mt-sub"></p>
  </div>
  <span class="grow"></span>
  <span id="mt-chips" class="mt-chips" hidden></span>
  <span id="mt-pill" class="pill" hidden></span>
</header>
<div id="mt-tela1">
  <div class="mt-entrada">
    <div class="card">
      <h3>PDF da liturgia</h3>
      <div id="mt-drop" class="mt-drop">
        <div class="mt-drop-title">Arraste o PDF aqui</div>
        <div class="muted">ou</div>
        <button type="button" id="mt-escolher" class="btn">Escolher arquivo</button>
        <input id="mt-file" type="file" accept=".pdf,application/pdf" hidden>
      </div>
      <div id="mt-arquivo" class="mt-arquivo" hidden>
        <span id="mt-arquivo-nome" class="mt-arquivo-nome"></span>
        <span id="mt-arquivo-estado" class="mt-arquivo-estado"></span>
        <button type="button" id="mt-arquivo-tirar" class="btn tiny ghost" title="Tirar" hidden>×</button>
      </div>
    </div>
    <div class="card">
      <h3>Ou cole o texto</h3>
      <textarea id="mt-colado" class="mt-colado" spellcheck="false"></textarea>
    </div>
  </div>
  <div id="mt-erro" class="mt-erro"></div>
  <p class="note">Antes de ir para o projetor, você confere tudo na próxima tela. Nada é enviado sem você mandar.</p>
  <button type="button" id="mt-conferir" class="btn primary">Conferir a lista</button>
</div>
<div id="mt-tela2" hidden>
  <div id="mt-cultos" class="mt-cultos" hidden></div>
  <div class="mt-review">
    <div class="mt-col">
      <div id="mt-lista" class="mt-lista"></div>
      <div id="mt-rodape" class="mt-rodape"></div>
      <div id="mt-sob" class="mt-sob"></div>
      <div class="mt-acoes">
        <button type="button" id="mt-voltar" class="btn ghost">Voltar</button>
        <button type="button" id="mt-enviar" class="btn primary"></button>
        <span id="mt-falta" class="muted"></span>
      </div>
    </div>
    <div id="mt-painel" class="mt-painel"></div>
  </div>
</div>
<div id="mt-tela3" hidden>
  <div class="mt-resultado">
    <div id="mt-res-esq" class="card mt-res-esq"></div>
    <div class="col">
      <div id="mt-res-dir" class="card"></div>
      <div id="mt-res-fora"></div>
      <div class="card">
        <p>Na hora do culto, é só ligar: o Sambriquel acompanha o que você projetar da lista.</p>
        <div class="mt-botoes">
          <button type="button" id="mt-ao-vivo" class="btn">Ir para Ao vivo</button>
          <button type="button" id="mt-outro" class="btn primary">Montar outro</button>
        </div>
      </div>
    </div>
  </div>
</div>`;

// ---- screens and the library pill -------------------------------------------------

function cabecalho() {
  const titulos = { 1: 'Montar culto', 2: 'Conferir a lista', 3: 'Lista montada' };
  const subs = {
    1: `Mande a liturgia e o Sambriquel monta a lista no ${prog()}.`,
    2: M.arquivo ? M.arquivo.nome : 'Confira antes de enviar.',
    3: '',
  };
  $m('mt-titulo').textContent = titulos[M.tela];
  $m('mt-sub').textContent = subs[M.tela];
  $m('mt-beta').hidden = !isPro();
  $m('mt-chips').hidden = M.tela !== 2;
}

function mostrarTela(n) {
  M.tela = n;
  for (const k of [1, 2, 3]) $m('mt-tela' + k).hidden = k !== n;
  cabecalho();
  const view = $m('view-montar');
  if (view) view.scrollTop = 0;
  window.scrollTo(0, 0);
}

function pilula(texto, cor) {
  const p = $m('mt-pill');
  p.hidden = false;
  p.className = 'pill' + (cor ? ' ' + cor : '');
  p.textContent = texto;
}

function erroEntrada(html) {
  $m('mt-erro').innerHTML = html;
}

// A pasted text too long for the commands, said under the input until the box fits again.
function avisarGrande(motivo) {
  erroEntrada(`<div class="warn err" data-grande>${esc(motivo)}</div>`);
}

function aoMudarColado() {
  if ($m('mt-erro').querySelector('[data-grande]') && !grandeDemais(compor($m('mt-colado').value).trim())) erroEntrada('');
}

const projetorDasConfiguracoes = () => (window.sbProjNome ? (window.sbProjNome() === 'ProPresenter' ? 'propresenter' : 'holyrics') : M.projetor);

// The pill says what the note under the input says: "sem resposta" only when the program
// did not answer at all; an answer that was refused, could not be read or began and came
// too slowly (a failure of the connection's kind, marked `lenta`) is not silence. Any other
// failure, a kind of its own included, is a library that was not read.
const PILULA_DA_FALHA = { offline: ' sem resposta', token: ': token recusado', permission: ': falta permissão' };

function pilulaDaFalha(r) {
  if (r && r.lenta === true) return `${prog()}: respondendo devagar`;
  const kind = r && r.kind;
  return prog() + (Object.hasOwn(PILULA_DA_FALHA, kind) ? PILULA_DA_FALHA[kind] : ': biblioteca não lida');
}

// Reads the library; true on success. `paraEntrada`: explain a failure under the input.
async function lerBiblioteca(paraEntrada) {
  const nome = window.sbProjNome ? window.sbProjNome() : prog();
  pilula(`Lendo as músicas do ${nome}…`, '');
  let r;
  try {
    r = await cmd('montar_biblioteca');
  } catch (e) {
    log('biblioteca: ' + errText(e));
    r = { ok: false, kind: 'offline', error: 'Não consegui falar com o projetor.' };
  }
  if (r && r.ok) {
    M.bib = Number(r.musicas) || 0;
    M.projetor = r.projetor || 'holyrics';
    pilula(`${prog()}: ${M.bib} músicas`, 'accent');
    erroEntrada('');
    if (M.tela === 1) cabecalho();
    return true;
  }
  // A library that could not be read is still the library of the program in the settings.
  M.bib = null;
  M.projetor = (r && typeof r.projetor === 'string' && r.projetor) || projetorDasConfiguracoes();
  pilula(pilulaDaFalha(r), 'red');
  if (M.tela === 1) cabecalho();
  if (paraEntrada) {
    const nota =
      r && r.kind === 'permission'
        ? '<div class="warn"><b>O Holyrics precisa deixar.</b> No Holyrics, clique em <b>Permitir</b> na janela que apareceu e depois em Tentar de novo.'
        : `<div class="warn err">${esc((r && r.error) || 'Não consegui falar com o projetor.')}`;
    erroEntrada(`${nota} <button type="button" class="btn small" data-acao="biblioteca">Tentar de novo</button></div>`);
  }
  return false;
}

// Whether the settings now name another program than the one the library came from.
const programaTrocado = () => M.bib !== null && window.sbProjNome && window.sbProjNome() !== prog();

// The review's songs were found in the other program's library: back to the input,
// which is kept, to check the list against the new library.
async function trocouDePrograma() {
  if (M.tela === 2) mostrarTela(1);
  const ok = await lerBiblioteca(M.tela === 1);
  if (ok && M.tela === 1) {
    erroEntrada(`<div class="warn">Agora o programa é o ${prog()}. Clique em <b>Conferir a lista</b> de novo para achar as músicas na biblioteca dele.</div>`);
  }
}

// ---- the PDF -------------------------------------------------------------------------

let pdfjsCarregado = null;

function carregarPdfjs() {
  if (!pdfjsCarregado) {
    pdfjsCarregado = import('./vendor/pdf.min.mjs').then((pdfjs) => {
      pdfjs.GlobalWorkerOptions.workerSrc = new URL('./vendor/pdf.worker.min.mjs', import.meta.url).href;
      return pdfjs;
    });
    pdfjsCarregado.catch(() => { pdfjsCarregado = null; });
  }
  return pdfjsCarregado;
}

function caixaArquivo(nome, estadoHtml, comX) {
  $m('mt-arquivo').hidden = false;
  $m('mt-arquivo-nome').textContent = nome;
  $m('mt-arquivo-estado').innerHTML = estadoHtml;
  $m('mt-arquivo-tirar').hidden = !comX;
}

function esquecerPdf() {
  M.arquivo = null;
  $m('mt-arquivo').hidden = true;
  $m('mt-file').value = '';
}

async function abrirPdf(file) {
  if (!file) return;
  if (!/\.pdf$/i.test(file.name || '') && file.type !== 'application/pdf') {
    toast('Escolha um arquivo PDF.', 'warn');
    return;
  }
  caixaArquivo(file.name, '<span class="muted">Lendo…</span>', false);
  try {
    const pdfjs = await carregarPdfjs();
    const r = await textoDoPdf(pdfjs, new Uint8Array(await file.arrayBuffer()));
    const texto = compor(r.texto);
    const semTexto = r.itens === 0 || !/\S/.test(texto);
    log(`pdf ${r.paginas} pág, ${r.itens} pedaços`);
    const grande = grandeDemais(texto, true);
    if (grande) {
      M.arquivo = null;
      caixaArquivo(file.name, `<span class="red">${esc(grande)}</span>`, true);
      return;
    }
    M.arquivo = { nome: file.name, texto, semTexto };
    caixaArquivo(
      file.name,
      semTexto
        ? '<span class="red">Este PDF é uma foto (escaneado): não dá para ler o texto. Cole o texto ao lado.</span>'
        : '<span class="accent">Pronto para conferir</span>',
      true,
    );
  } catch (e) {
    log('pdf falhou: ' + errText(e));
    M.arquivo = null;
    caixaArquivo(file.name, '<span class="red">Não consegui abrir este PDF. Copie o texto dele e cole ao lado.</span>', true);
  }
}

// ---- analysis ---------------------------------------------------------------------------

function itemDaAnalise(it) {
  const novo = { ...it, tirado: false };
  if (it.tipo === 'musica') {
    if (it.motivo === 'mesmo_nome') novo.escolha = null; // the operator chooses among namesakes
    novo.confirmado = it.status === 'ok';
    novo.soNome = false;
  }
  return novo;
}

// Prepares text blocks (and texts found in the liturgy) and places them in `todos`.
async function prepararTextos(blocos, prontos) {
  const args = { blocos, partes: M.partes };
  if (prontos) args.prontos = prontos;
  let r = null;
  try {
    r = await cmd('montar_textos', args);
  } catch (e) {
    log('textos: ' + errText(e));
  }
  if (!r || !Array.isArray(r.textos)) return [];
  M.fundos = Array.isArray(r.fundos) ? r.fundos : [];
  M.fundosMotivo = r.fundos_motivo || '';
  const novos = [];
  for (const t of r.textos) {
    const slides = Array.isArray(t.slides) ? t.slides : [];
    const sugerido = t.fundo !== null && t.fundo !== undefined ? M.fundos[t.fundo] : null;
    const idLembrado = fundoLembrado(t.tipo);
    const lembrado = idLembrado ? M.fundos.find((f) => f.id === idLembrado) : null;
    const item = {
      tipo: 'texto',
      tipoTexto: t.tipo,
      titulo: t.titulo ?? '',
      texto: slides.join('\n\n'),
      slides,
      fundo: lembrado ? lembrado.id : sugerido ? sugerido.id : '',
      porque: lembrado ? 'lembrado' : sugerido ? 'nome' : '',
      confirmado: false,
      tirado: false,
    };
    L.situarTexto(M.todos, item, t.parte, t.linha, M.partes);
    novos.push(item);
  }
  log(`textos: ${novos.map((t) => `${t.tipoTexto}/${t.slides.length}`).join(', ')} · fundos ${M.fundos.length} ${M.fundosMotivo}`);
  return novos;
}

async function conferir() {
  const colado = compor($m('mt-colado').value).trim();
  const pdfTexto = M.arquivo && !M.arquivo.semTexto ? M.arquivo.texto : '';
  if (!colado && !pdfTexto) {
    toast(M.arquivo && M.arquivo.semTexto ? 'Este PDF não tem texto. Cole o texto da liturgia.' : 'Escolha o PDF ou cole o texto da liturgia.', 'warn');
    return;
  }
  // Refused before anything is sent; the text stays in the box.
  const grande = grandeDemais(colado);
  if (grande) {
    avisarGrande(grande);
    return;
  }
  const botao = $m('mt-conferir');
  botao.disabled = true;
  try {
    if (M.bib === null && !(await lerBiblioteca(true))) return;
    let liturgia = pdfTexto;
    let blocos = [];
    if (colado) {
      const s = await cmd('montar_separar', { colado });
      if (s && typeof s.liturgia === 'string' && s.liturgia.trim()) {
        liturgia = s.liturgia;
        esquecerPdf(); // a pasted liturgy wins over the PDF
      }
      blocos = Array.isArray(s && s.textos) ? s.textos : [];
    }
    const a = liturgia ? await cmd('montar_analisar', { texto: liturgia }) : { itens: [], cultos: [], partes: [], textos: [] };
    M.cultos = Array.isArray(a.cultos) ? a.cultos : [];
    M.culto = 0;
    M.partes = Array.isArray(a.partes) ? a.partes : [];
    M.todos = (Array.isArray(a.itens) ? a.itens : []).map(itemDaAnalise);
    M.nomePlaylist = null;
    M.erroEnvio = '';
    const prontos = Array.isArray(a.textos) ? a.textos : [];
    if (blocos.length || prontos.length) await prepararTextos(blocos, prontos);
    if (M.todos.length === 0) {
      erroEntrada('<div class="warn">Não achei músicas, leituras nem textos nesse material. Confira se é a liturgia do culto.</div>');
      return;
    }
    erroEntrada('');
    M.sel = -1;
    M.novoTexto = false;
    mostrarTela(2);
    mostrarCulto(0);
  } catch (e) {
    log('analisar: ' + errText(e));
    toast('Não consegui ler a liturgia. Tente de novo.', 'err');
  } finally {
    botao.disabled = false;
  }
}

// ---- review ---------------------------------------------------------------------------

function mostrarCulto(i, abrir = null) {
  M.culto = i;
  M.itens = L.itensDoCulto(M.todos, M.cultos, i);
  const k = abrir ? M.itens.indexOf(abrir) : -1;
  M.sel = k >= 0 ? k : L.proximoPendente(M.itens);
  desenhar();
}

function abrirProximo() {
  M.sel = L.proximoPendente(M.itens);
}

function tirar(i) {
  M.itens[i].tirado = true;
  if (M.sel === i) abrirProximo();
  desenhar();
}

function mover(i, passo) {
  let alvo = i + passo;
  while (alvo >= 0 && alvo < M.itens.length && M.itens[alvo].tirado) alvo += passo;
  if (alvo < 0 || alvo >= M.itens.length) return;
  const [it] = M.itens.splice(i, 1);
  M.itens.splice(alvo, 0, it);
  if (M.sel === i) M.sel = alvo;
  else if (M.sel === alvo) M.sel = i;
  desenhar();
}

const svg = (kind, body) => `<svg class="mt-svg" data-icone="${kind}" viewBox="0 0 16 16" aria-hidden="true">${body}</svg>`;
const ICONES = {
  musica: svg('musica', '<path d="M6 12V3.5l7-1.5v8.5"/><circle cx="4.5" cy="12" r="1.6"/><circle cx="11.5" cy="10.5" r="1.6"/>'),
  leitura: svg('leitura', '<path d="M1.5 3.5h4.5a2 2 0 0 1 2 2v8a2 2 0 0 0-2-1.5H1.5zM14.5 3.5H10a2 2 0 0 0-2 2v8a2 2 0 0 1 2-1.5h4.5z"/>'),
  texto: svg('texto', '<path d="M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3M5.5 8h5M5.5 10.5h5"/>'),
};

function nomeDoFundo(id) {
  const f = M.fundos.find((x) => x.id === id);
  return f ? f.nome : id;
}

function linhaDoItem(it, i) {
  const e = L.estado(it);
  const cls = ['mt-row', 'e-' + e];
  if (i === M.sel) cls.push('aberto');
  if (e === 'confira' || e === 'texto_conf') cls.push('pend-amber');
  if (e === 'nao_achei') cls.push('pend-red');
  if (e === 'secao') return `<div class="${cls.join(' ')}" data-i="${i}"><span class="mt-secao">${esc(it.titulo)}</span>${botoesDaLinha()}</div>`;
  let icone = ICONES.musica;
  let nome = '';
  let segunda = '';
  let tag = '';
  const slides = (n) => L.plural(n, 'slide', 'slides');
  switch (e) {
    case 'leitura':
      icone = ICONES.leitura;
      nome = esc(it.nome);
      tag = '<span class="tag">Leitura</span>';
      break;
    case 'texto':
    case 'texto_conf':
      icone = ICONES.texto;
      nome = esc(it.titulo);
      segunda = isPro() ? 'só o título' : slides(it.slides.length) + ' · ' + esc(it.fundo ? nomeDoFundo(it.fundo) : 'fundo padrão');
      tag = e === 'texto' ? '<span class="tag accent">✓ Texto</span>' : '<span class="tag amber">Confira</span>';
      break;
    case 'ok': {
      const o = L.opcaoEscolhida(it);
      nome = esc(o.titulo);
      segunda = esc(o.artista);
      tag = '<span class="tag accent">✓ Achei</span>';
      break;
    }
    case 'nome':
      nome = esc(it.escrito);
      segunda = 'Só o nome, sem a letra';
      tag = '<span class="tag">Só o nome</span>';
      break;
    case 'confira': {
      const o = L.opcaoEscolhida(it) || it.opcoes[0];
      nome = esc(o ? o.titulo : it.escrito);
      segunda = `No texto: “${esc(it.escrito)}”`;
      tag = '<span class="tag amber">Confira</span>';
      break;
    }
    default:
      nome = `<s>${esc(it.escrito)}</s>`;
      segunda = `Não está na biblioteca do ${prog()}`;
      tag = '<span class="tag red">Não achei</span>';
  }
  return `<div class="${cls.join(' ')}" data-i="${i}"><span class="mt-icone">${icone}</span>
    <span class="mt-nomes"><span class="mt-nome">${nome}</span>${segunda ? `<span class="mt-segunda muted">${segunda}</span>` : ''}</span>
    ${tag}${botoesDaLinha()}</div>`;
}

function botoesDaLinha() {
  return `<span class="mt-row-btns"><button type="button" class="btn tiny ghost" data-mover="-1" title="Subir">↑</button><button type="button" class="btn tiny ghost" data-mover="1" title="Descer">↓</button><button type="button" class="btn tiny ghost" data-tirar title="Tirar da lista">×</button></span>`;
}

function desenharChips(c) {
  const chips = [];
  if (c.musicas) chips.push(`<span class="tag accent">${L.plural(c.musicas, 'música', 'músicas')}</span>`);
  if (c.leituras) chips.push(`<span class="tag">${L.plural(c.leituras, 'leitura', 'leituras')}</span>`);
  if (c.textos) chips.push(`<span class="tag">${L.plural(c.textos, 'texto', 'textos')}</span>`);
  if (c.conferir) chips.push(`<span class="tag amber">${c.conferir} para conferir</span>`);
  if (c.naoAchei) chips.push(`<span class="tag red">${c.naoAchei} não achei</span>`);
  $m('mt-chips').innerHTML = chips.join(' ');
}

function desenharCultos() {
  const el = $m('mt-cultos');
  el.hidden = M.cultos.length < 2;
  if (el.hidden) return;
  el.innerHTML = `<span>Esta liturgia tem ${M.cultos.length} cultos. Qual vai agora?</span> <span class="seg small">${M.cultos
    .map((c, i) => `<button type="button" data-culto="${i}" class="${i === M.culto ? 'sel' : ''}">${esc(c.titulo)}</button>`)
    .join('')}</span>`;
}

function nomeAtualPlaylist() {
  return M.nomePlaylist !== null ? M.nomePlaylist : L.nomePadrao(new Date(), M.cultos, M.culto);
}

function desenharSob(temTextos) {
  const erro = M.erroEnvio ? `<div class="warn err">${esc(M.erroEnvio)}</div>` : '';
  if (isPro()) {
    $m('mt-sob').innerHTML = `${erro}<div class="warn">Cria uma <b>playlist nova</b> no ProPresenter, com o nome abaixo. As leituras entram como títulos (abra a Bíblia por lá), e os textos como títulos “Texto: …”, sem os slides. <span class="tag amber">beta</span></div>
      <label class="field"><span class="field-label">Nome da playlist</span><input id="mt-playlist" maxlength="60" value="${esc(nomeAtualPlaylist())}"></label>`;
    $m('mt-playlist').addEventListener('input', (ev) => { M.nomePlaylist = ev.target.value; });
  } else {
    $m('mt-sob').innerHTML = `${erro}<div class="warn">Tudo entra no fim da lista que está <b>aberta agora no Holyrics</b> (aba Mídia). Abra a lista certa antes de enviar.${temTextos ? ' Os textos entram como itens de texto da lista, com o fundo escolhido.' : ''}</div>`;
  }
}

// A liturgy may give thousands of rows, and laying them all out held the page for
// seconds. The list draws the rows in view and a view's worth on each side; the others
// stand in as room of their height, so the scroll bar and the scroll position are the
// whole list's. The stylesheet gives every row its fixed height for that.
let desenhadas = { topo: 0, fim: 0, de: 0, ate: 0, linhas: 0 };

function alturasDasLinhas(lista) {
  const css = getComputedStyle(lista);
  const px = (nome) => parseFloat(css.getPropertyValue(nome)) || 0;
  const espaco = px('--mt-espaco');
  return { secao: px('--mt-secao') + espaco, item: px('--mt-linha') + espaco };
}

const espaco = (altura) => (altura > 0 ? `<div class="mt-espaco" style="height:${altura}px"></div>` : '');

function desenharLinhas() {
  const lista = $m('mt-lista');
  const rolagem = lista.scrollTop;
  const a = alturasDasLinhas(lista);
  const mostrados = [];
  M.itens.forEach((it, i) => {
    if (!it.tirado) mostrados.push(i);
  });
  const alturas = mostrados.map((i) => (M.itens[i].tipo === 'secao' ? a.secao : a.item));
  const vista = lista.clientHeight || window.innerHeight;
  const j = L.janela(alturas, rolagem, vista, vista);
  const linhas = mostrados.slice(j.de, j.ate).map((i) => linhaDoItem(M.itens[i], i));
  lista.innerHTML = espaco(j.antes) + linhas.join('') + espaco(j.depois);
  lista.scrollTop = rolagem;
  desenhadas = { topo: j.antes, fim: j.fim, de: j.de, ate: j.ate, linhas: mostrados.length };
}

// Scrolling draws the rows coming into view before the view reaches them.
function aoRolar() {
  const lista = $m('mt-lista');
  const meia = lista.clientHeight / 2;
  const acima = desenhadas.de > 0 && lista.scrollTop - meia < desenhadas.topo;
  const abaixo = desenhadas.ate < desenhadas.linhas && lista.scrollTop + lista.clientHeight + meia > desenhadas.fim;
  if (acima || abaixo) desenharLinhas();
}

// Draws screen 2; `soLista` leaves the panel alone (typing in it).
function desenhar(soLista = false) {
  const c = L.contagens(M.itens);
  desenharChips(c);
  desenharCultos();
  desenharLinhas();
  const rodape = [];
  if (c.tirados) rodape.push(`<div class="muted">${L.plural(c.tirados, 'item tirado', 'itens tirados')} · <a href="#" data-acao="devolver">pôr de volta</a></div>`);
  if (M.itens.every((it) => it.tirado)) rodape.push('<div class="muted">A lista ficou vazia.</div>');
  rodape.push('<button type="button" class="btn small" data-acao="novo-texto">Adicionar texto</button> <span class="muted">esboço, nomes para oração, avisos</span>');
  $m('mt-rodape').innerHTML = rodape.join('');
  if (!soLista) desenharPainel();
  const enviar = $m('mt-enviar');
  enviar.textContent = M.enviando ? 'Enviando…' : isPro() ? 'Criar a playlist no ProPresenter' : 'Enviar para o Holyrics';
  const algo = M.itens.some((it) => !it.tirado && ['ok', 'nome', 'leitura', 'texto'].includes(L.estado(it)));
  enviar.disabled = M.enviando || c.musicasPend + c.textosPend > 0 || !algo;
  const falta = [];
  if (c.musicasPend) falta.push(L.plural(c.musicasPend, 'música', 'músicas'));
  if (c.textosPend) falta.push(L.plural(c.textosPend, 'texto', 'textos'));
  $m('mt-falta').textContent = falta.length ? 'Falta conferir ' + falta.join(' e ') : '';
  if (!document.activeElement || document.activeElement.id !== 'mt-playlist') {
    desenharSob(M.itens.some((it) => !it.tirado && it.tipo === 'texto'));
  }
}

// ---- sending and the result -----------------------------------------------------------------

async function enviar() {
  const lista = L.listaParaEnviar(M.itens, M.fundos);
  if (lista.length === 0 || M.enviando) return;
  const nome = isPro() ? (($m('mt-playlist') && $m('mt-playlist').value.trim()) || L.nomePadrao(new Date(), M.cultos, M.culto).trim()) : null;
  M.enviando = true;
  M.erroEnvio = '';
  desenhar(true);
  let r;
  try {
    r = await cmd('montar_enviar', { itens: lista, nome });
  } catch (e) {
    log('enviar: ' + errText(e));
    r = { ok: false, error: 'Não consegui enviar. Nada foi mudado.' };
  }
  M.enviando = false;
  if (!r || !r.ok) {
    M.erroEnvio = (r && r.error) || 'Não consegui enviar.';
    desenhar(true);
    toast(M.erroEnvio, 'err');
    return;
  }
  mostrarResultado(r, lista);
}

// What went for each item, as the program received it (ProPresenter gets a text as
// a header "Texto: …", without its slides).
function tipoEnviado(e, pro) {
  if (e.tipo === 'leitura') return 'leitura';
  if (e.tipo === 'nome') return 'só o nome';
  if (e.tipo === 'texto') return pro ? `texto, como o título “Texto: ${esc(e.titulo)}”` : 'texto, ' + L.plural(e.slides.length, 'slide', 'slides');
  return 'música';
}

function mostrarResultado(r, lista) {
  const pro = (r.projetor || M.projetor) === 'propresenter';
  const n = Number(r.itens) || 0;
  let topo;
  if (pro) {
    const faltou = n < Number(r.esperados) ? ` Esperava ${esc(r.esperados)}: confira a playlist por lá.` : '';
    topo = `<h2>Playlist “${esc(r.playlist)}” criada no ProPresenter</h2><p>${L.plural(n, 'item.', 'itens.')}${faltou}</p>`;
  } else if (r.ja_estava) {
    topo = '<h2>Essa lista já estava no Holyrics</h2><p>Os mesmos itens já estavam no fim da lista aberta. Não mandei de novo para não repetir.</p>';
  } else {
    const novos = Number(r.novos) || 0;
    topo = `<h2>${novos === 1 ? '1 item entrou no Holyrics' : `${novos} itens entraram no Holyrics`}</h2><p>Na lista que estava aberta, depois do que já tinha nela.</p>`;
  }
  if (!pro && !r.ja_estava && !r.conferido) {
    topo += '<div class="warn">O Holyrics ainda não mostrou todos os itens na lista. Abra a aba Mídia e confira antes do culto.</div>';
  }
  const enviados = lista
    .map((e) => (e.tipo === 'secao'
      ? `<li class="mt-res-secao">${esc(e.titulo)}</li>`
      : `<li><span class="accent">✓</span> ${esc(e.tipo === 'leitura' ? e.nome : e.titulo)} <span class="muted">${tipoEnviado(e, pro)}</span></li>`))
    .join('');
  $m('mt-res-esq').innerHTML = `<div class="mt-tick">✓</div>${topo}<ul class="mt-enviados">${enviados}</ul>`;
  const comTextos = lista.some((e) => e.tipo === 'texto');
  $m('mt-res-dir').innerHTML = pro
    ? `<h3>Para conferir no ProPresenter</h3><ol><li>Abra o ProPresenter.</li><li>Na lista de playlists, abra <b>${esc(r.playlist)}</b>.</li><li>As leituras estão como títulos: abra a Bíblia por lá na hora.</li>${comTextos ? '<li>Os textos estão como títulos “Texto: …”: crie a apresentação deles por lá.</li>' : ''}</ol>`
    : `<h3>Para conferir no Holyrics</h3><ol><li>Abra o Holyrics.</li><li>Na direita, clique na aba <kbd>Mídia</kbd>.</li><li>A lista do culto está lá, com os títulos de cada parte${comTextos ? ' e os textos' : ''}.</li></ol>
       <button type="button" class="btn" data-acao="abrir-holyrics">Abrir o Holyrics</button>`;
  // Songs not in the library never go (they hold the sending until removed or
  // named only): the operator is reminded of them, removed or not.
  const fora = M.itens.filter((it) => L.estado(it) === 'nao_achei').map((it) => it.escrito);
  $m('mt-res-fora').innerHTML = fora.length
    ? `<div class="warn"><b>Ficou de fora:</b> ${esc(fora.join(', '))}. ${fora.length === 1 ? 'Não está' : 'Não estão'} na biblioteca do ${prog()}. Cadastre e ponha na lista à mão.</div>`
    : '';
  mostrarTela(3);
}

async function abrirHolyrics() {
  let ok = false;
  try {
    const r = await cmd('open_holyrics');
    ok = !!(r && r.ok);
  } catch {
    ok = false;
  }
  if (!ok) toast('Não consegui abrir o Holyrics. Abra por fora.', 'warn');
}

function montarOutro() {
  esquecerPdf();
  Object.assign(M, { todos: [], itens: [], cultos: [], culto: 0, partes: [], sel: -1, novoTexto: false, nomePlaylist: null, erroEnvio: '' });
  $m('mt-colado').value = '';
  mostrarTela(1);
}

// ---- wiring ------------------------------------------------------------------------------

function ligarEntrada() {
  const colado = $m('mt-colado');
  colado.placeholder = PLACEHOLDER;
  colado.addEventListener('paste', (ev) => colar(ev, avisarGrande));
  colado.addEventListener('input', aoMudarColado);
  const drop = $m('mt-drop');
  $m('mt-escolher').addEventListener('click', () => $m('mt-file').click());
  $m('mt-file').addEventListener('change', (ev) => abrirPdf(ev.target.files && ev.target.files[0]));
  drop.addEventListener('dragover', (ev) => {
    ev.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (ev) => {
    ev.preventDefault();
    drop.classList.remove('over');
    abrirPdf(ev.dataTransfer && ev.dataTransfer.files && ev.dataTransfer.files[0]);
  });
  $m('mt-arquivo-tirar').addEventListener('click', esquecerPdf);
  $m('mt-conferir').addEventListener('click', conferir);
  $m('mt-erro').addEventListener('click', (ev) => {
    if (ev.target.closest('[data-acao="biblioteca"]')) lerBiblioteca(true);
  });
}

function ligarRevisao() {
  $m('mt-lista').addEventListener('scroll', aoRolar, { passive: true });
  $m('mt-lista').addEventListener('click', (ev) => {
    const row = ev.target.closest('.mt-row');
    if (!row) return;
    const i = Number(row.dataset.i);
    const mv = ev.target.closest('[data-mover]');
    if (mv) return mover(i, Number(mv.dataset.mover));
    if (ev.target.closest('[data-tirar]')) return tirar(i);
    M.sel = i;
    M.novoTexto = false;
    desenhar();
  });
  $m('mt-rodape').addEventListener('click', (ev) => {
    const a = ev.target.closest('[data-acao]');
    if (!a) return;
    ev.preventDefault();
    if (a.dataset.acao === 'devolver') {
      for (const it of M.itens) it.tirado = false;
    } else {
      M.novoTexto = true;
    }
    desenhar();
  });
  $m('mt-cultos').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-culto]');
    if (b) mostrarCulto(Number(b.dataset.culto));
  });
  $m('mt-voltar').addEventListener('click', () => mostrarTela(1));
  $m('mt-enviar').addEventListener('click', enviar);
  $m('mt-res-dir').addEventListener('click', (ev) => {
    if (ev.target.closest('[data-acao="abrir-holyrics"]')) abrirHolyrics();
  });
  $m('mt-ao-vivo').addEventListener('click', () => window.Sambriquel && window.Sambriquel.go('live'));
  $m('mt-outro').addEventListener('click', montarOutro);
}

function iniciar() {
  const view = $m('view-montar');
  if (!view) return;
  view.innerHTML = MARKUP;
  ligarEntrada();
  ligarRevisao();
  ligarPainel();
  // Each visit to the input picks up songs added to the library meanwhile; a visit
  // after the program was changed in Configurações reads the new program's library.
  const nav = document.querySelector('.nav-btn[data-view="montar"]');
  if (nav) nav.addEventListener('click', () => {
    if (M.tela === 1) lerBiblioteca(true);
    else if (programaTrocado()) trocouDePrograma();
  });
  Object.assign(acoes, { desenhar, abrirProximo, lerBiblioteca, prepararTextos, mostrarCulto, tirar });
  mostrarTela(1);
  // Loaded by the first visit, whose click came before the listener above.
  if (!view.hidden) lerBiblioteca(true);
}

iniciar();
