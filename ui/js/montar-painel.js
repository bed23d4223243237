// The panel beside the service builder's review list: choosing or searching a
// song, editing a text (name, slides, background, joining, copying), and the
// "Adicionar texto" face that takes more pasted texts.
import { M, acoes, $m, esc, errText, prog, isPro, cmd, log, toast, fundoLembrado, lembrarFundo, grandeDemais, compor, colar } from './montar-estado.js';
import * as L from './montar-lista.js';

const ESPERA_BUSCA_MS = 180;

const painel = () => $m('mt-painel');
const aberto = () => (M.sel >= 0 && M.sel < M.itens.length ? M.itens[M.sel] : null);

export function desenharPainel() {
  const it = aberto();
  if (M.novoTexto) return desenharNovoTexto();
  if (it && it.tipo === 'texto') return desenharTexto(it);
  if (it && it.tipo === 'musica') return desenharMusica(it);
  desenharGeral();
}

function desenharGeral() {
  const algum = M.itens.some(L.pendente);
  painel().innerHTML = algum
    ? '<div class="card"><h3>Clique num item marcado para conferir</h3><p>Os marcados com <b>Confira</b> precisam da sua escolha antes de enviar. As músicas com <b>Não achei</b> ficam de fora, a não ser que você escolha uma.</p></div>'
    : '<div class="card"><h3>Tudo certo</h3><p>Confira a ordem e envie. Use × para tirar o que não vai entrar, e as setas para mudar a ordem.</p></div>';
}

// ---- songs ---------------------------------------------------------------------------

function opcoesMostradas(it) {
  const proprias = Array.isArray(it.opcoes) ? it.opcoes : [];
  const extras = (Array.isArray(it.busca) ? it.busca : []).filter((b) => !proprias.some((o) => o.idx === b.idx));
  return [...proprias, ...extras];
}

function htmlOpcoes(it) {
  const todas = opcoesMostradas(it);
  const q = String(it.q ?? '').trim();
  if (todas.length === 0) return q.length >= 2 ? '<p class="muted">Nada com esse nome.</p>' : '';
  return todas
    .map((o) => {
      const sub = [o.artista, o.extra].filter((s) => s).map(esc).join(' · ');
      const marcado = o.idx === it.escolha;
      return `<button type="button" class="mt-opcao${marcado ? ' sel' : ''}" role="radio" aria-checked="${marcado}" data-idx="${esc(o.idx)}"><b>${esc(o.titulo)}</b>${sub ? `<span class="muted">${sub}</span>` : ''}</button>`;
    })
    .join('');
}

function desenharMusica(it) {
  const e = L.estado(it);
  const titulo = e === 'nao_achei' ? `Não achei: ${esc(it.escrito)}` : e === 'confira' ? 'Confira esta música' : 'Música';
  let linha = 'É alguma destas?';
  if (e === 'confira' && it.motivo === 'mesmo_nome') linha = `Tem mais de uma com esse nome no ${prog()}. Qual é a de hoje?`;
  else if (e === 'nao_achei' && (it.opcoes || []).length) linha = 'Não achei esse nome. É alguma destas?';
  else if (e === 'nao_achei') linha = `Cadastre a música no ${prog()} e procure de novo, ou ponha só o nome na lista.`;
  const podeConfirmar = opcoesMostradas(it).some((o) => o.idx === it.escolha);
  const deNovo = e === 'nao_achei' || e === 'nome';
  painel().innerHTML = `<div class="card mt-musica">
    <h3>${titulo}</h3>
    <div class="mt-escrito"><span class="muted">Estava escrito assim:</span> “${esc(it.escrito)}”</div>
    <p>${linha}</p>
    <div id="mt-opcoes" class="mt-opcoes">${htmlOpcoes(it)}</div>
    <input id="mt-busca" class="mt-busca" placeholder="Procurar outra na biblioteca…" value="${esc(it.q ?? '')}">
    <div class="mt-botoes">
      <button type="button" class="btn primary" data-acao="confirmar"${podeConfirmar ? '' : ' disabled'}>Confirmar</button>
      ${e === 'nome' ? '' : '<button type="button" class="btn" data-acao="so-nome">Pôr só o nome</button>'}
      <button type="button" class="btn ghost" data-acao="tirar">Tirar da lista</button>
      ${deNovo ? `<button type="button" class="btn ghost" data-acao="de-novo">Procurar de novo no ${prog()}</button>` : ''}
    </div></div>`;
}

let timerBusca = null;

function buscarDepois(it, q) {
  clearTimeout(timerBusca);
  timerBusca = setTimeout(() => buscar(it, q), ESPERA_BUSCA_MS);
}

async function buscar(it, q) {
  it.q = q;
  let resultados = [];
  if (q.trim().length >= 2) {
    try {
      const r = await cmd('montar_procurar', { q: q.trim() });
      resultados = Array.isArray(r) ? r : [];
    } catch {
      resultados = [];
    }
  }
  it.busca = resultados;
  // An answer for an item that is no longer open is dropped from view.
  if (aberto() === it && $m('mt-opcoes')) {
    $m('mt-opcoes').innerHTML = htmlOpcoes(it);
    atualizarConfirmar(it);
  }
}

function atualizarConfirmar(it) {
  const b = painel().querySelector('[data-acao="confirmar"]');
  if (b) b.disabled = !opcoesMostradas(it).some((o) => o.idx === it.escolha);
}

function escolher(it, idx) {
  const o = opcoesMostradas(it).find((x) => String(x.idx) === String(idx));
  if (!o) return;
  if (!it.opcoes.some((x) => x.idx === o.idx)) it.opcoes = [...it.opcoes, o];
  it.escolha = o.idx;
  desenharMusica(it);
}

async function procurarDeNovo(it) {
  if (!(await acoes.lerBiblioteca(false))) {
    toast(`Não consegui falar com o ${prog()}.`, 'err');
    return;
  }
  toast('Lista de músicas atualizada.', 'ok');
  it.soNome = false;
  acoes.desenhar();
  await buscar(it, it.escrito);
  if (aberto() === it) desenharMusica(it);
}

function acaoMusica(it, acao) {
  if (acao === 'confirmar') {
    it.confirmado = true;
    it.soNome = false;
    it.status = 'ok';
  } else if (acao === 'so-nome') {
    it.soNome = true;
  } else if (acao === 'tirar') {
    it.tirado = true;
  } else if (acao === 'de-novo') {
    procurarDeNovo(it);
    return;
  }
  acoes.abrirProximo();
  acoes.desenhar();
}

// ---- texts ---------------------------------------------------------------------------------

function textoAcima(i) {
  for (let k = i - 1; k >= 0; k--) {
    if (!M.itens[k].tirado) return M.itens[k].tipo === 'texto' ? M.itens[k] : null;
  }
  return null;
}

function htmlFundo(it) {
  if (isPro()) {
    return `<div class="warn">No ProPresenter, o texto entra como <b>título</b> na playlist (beta). Copie os slides e crie a apresentação por lá.</div>
      <button type="button" class="btn small" data-acao="copiar">Copiar os slides</button>`;
  }
  const opt = (f) => `<option value="${esc(f.id)}"${f.id === it.fundo ? ' selected' : ''}>${esc(f.nome)}</option>`;
  const temas = M.fundos.filter((f) => f.tipo === 'theme');
  const outros = M.fundos.filter((f) => f.tipo !== 'theme');
  return `<label class="field"><span class="field-label">Fundo</span><select id="mt-fundo">
      <option value=""${it.fundo ? '' : ' selected'}>Padrão do Holyrics</option>
      ${temas.length ? `<optgroup label="Temas">${temas.map(opt).join('')}</optgroup>` : ''}
      ${outros.length ? `<optgroup label="Fundos">${outros.map(opt).join('')}</optgroup>` : ''}
    </select></label><div id="mt-fundo-dica" class="tip">${dicaFundo(it)}</div>`;
}

function dicaFundo(it) {
  const tentar = ' <a href="#" data-acao="fundos">Tentar de novo</a>';
  if (M.fundosMotivo === 'permission') return 'Para ver os seus fundos, clique em <b>Permitir</b> no Holyrics.' + tentar;
  if (M.fundosMotivo) return 'Não consegui ler os fundos do Holyrics.' + tentar;
  if (it.fundo && it.porque === 'lembrado') return 'O mesmo que você usou da última vez.';
  if (it.fundo && it.porque === 'nome') return 'Escolhi pelo nome do fundo.';
  if (!it.fundo && M.fundos.length) return 'Nenhum fundo com nome parecido. Fica o padrão, ou escolha um.';
  return '';
}

// The previews show the first slides, each by its first characters: their boxes hold a
// few hundred, and laying out a text of thousands of slides, or a slide of thousands of
// characters, held the page for seconds. The count and the long-slide warning still
// speak of every slide.
const PREVIAS_MAX = 60;
const PREVIA_MAX = 1000;

const inicioDoSlide = (s) => (s.length > PREVIA_MAX ? s.slice(0, PREVIA_MAX).replace(/[\ud800-\udbff]$/, '') + '…' : s);

function htmlPrevias(slides) {
  if (slides.length === 0) return '<p class="muted">Sem texto.</p>';
  const previas = slides
    .slice(0, PREVIAS_MAX)
    .map((s, i) => `<div class="mt-previa${L.tamanho(s) > L.MAX_SLIDE ? ' comprido' : ''}"><span class="mt-previa-n">${i + 1}</span><span class="mt-previa-t">${esc(inicioDoSlide(s))}</span></div>`);
  const resto = slides.length - PREVIAS_MAX;
  if (resto > 0) previas.push(`<p class="muted mt-previas-mais">e mais ${L.plural(resto, 'slide', 'slides')}</p>`);
  return previas.join('');
}

function desenharPrevias(it) {
  $m('mt-previas').innerHTML = htmlPrevias(it.slides);
  $m('mt-comprido').textContent = L.avisoCompridos(it.slides);
  const contagem = $m('mt-contagem'); // only where the slides are sent
  if (contagem) contagem.textContent = L.plural(it.slides.length, 'slide', 'slides');
}

function desenharTexto(it) {
  const juntar = textoAcima(M.sel) !== null;
  painel().innerHTML = `<div class="card mt-texto">
    <h3>${it.confirmado ? 'Texto' : 'Confira este texto'}</h3>
    <p>${isPro() ? 'Na playlist do ProPresenter entra só um título, “Texto: ” e o nome na lista; os slides não vão' : 'Vou criar este texto no Holyrics, com <b id="mt-contagem"></b>'}. Ajuste o que precisar.</p>
    <label class="field"><span class="field-label">Nome na lista</span><input id="mt-texto-nome" maxlength="80" value="${esc(it.titulo)}"></label>
    ${htmlFundo(it)}
    <label class="field"><span class="field-label">Texto dos slides</span>
      <span class="tip">Deixe uma linha em branco entre um slide e outro (Enter duas vezes).</span>
      <textarea id="mt-texto-slides" class="mt-texto-slides" spellcheck="false"></textarea></label>
    <div id="mt-previas" class="mt-previas"></div>
    <div id="mt-comprido" class="mt-comprido"></div>
    <div class="mt-botoes">
      <button type="button" class="btn primary" data-acao="confirmar-texto">${it.confirmado ? 'Pronto' : 'Confirmar'}</button>
      ${juntar ? '<button type="button" class="btn" data-acao="juntar">Juntar com o texto de cima</button>' : ''}
      <button type="button" class="btn ghost" data-acao="tirar">Tirar da lista</button>
    </div></div>`;
  $m('mt-texto-slides').value = it.texto;
  desenharPrevias(it);
}

function confirmarTexto(it) {
  if (it.slides.length === 0) {
    toast('O texto ficou vazio.', 'warn');
    return;
  }
  it.confirmado = true;
  if (it.fundo) lembrarFundo(it.tipoTexto, it.fundo);
  acoes.abrirProximo();
  acoes.desenhar();
}

function juntar(it) {
  const cima = textoAcima(M.sel);
  if (!cima) return;
  cima.texto = `${cima.texto}\n\n${it.texto}`;
  cima.slides = L.cortarSlides(cima.texto);
  cima.confirmado = false;
  M.itens.splice(M.sel, 1);
  const k = M.todos.indexOf(it);
  if (k >= 0) M.todos.splice(k, 1);
  M.sel = M.itens.indexOf(cima);
  acoes.desenhar();
}

async function copiarSlides(it) {
  try {
    await navigator.clipboard.writeText(it.slides.join('\n\n'));
    toast('Slides copiados.', 'ok');
  } catch {
    toast('Não consegui copiar.', 'warn');
  }
}

// "Tentar de novo" for the backgrounds: read them again, then give each text
// without one its remembered background, else the one its name suggests.
async function lerFundosDeNovo() {
  let r = null;
  try {
    r = await cmd('montar_fundos');
  } catch (e) {
    r = { fundos: [], fundos_motivo: 'offline' };
    log('fundos: ' + errText(e));
  }
  M.fundos = Array.isArray(r && r.fundos) ? r.fundos : [];
  M.fundosMotivo = (r && r.fundos_motivo) || '';
  if (M.fundosMotivo) {
    toast(M.fundosMotivo === 'permission' ? 'O Holyrics ainda não deu permissão.' : 'Não consegui ler os fundos.', 'warn');
    acoes.desenhar();
    return;
  }
  for (const t of M.todos) {
    if (t.tipo !== 'texto' || t.fundo) continue;
    const id = fundoLembrado(t.tipoTexto);
    if (id && M.fundos.some((f) => f.id === id)) {
      t.fundo = id;
      t.porque = 'lembrado';
      continue;
    }
    try {
      const a = await cmd('montar_textos', { blocos: [t.texto], partes: M.partes });
      const primeiro = a && Array.isArray(a.textos) ? a.textos[0] : null;
      const f = primeiro && primeiro.fundo !== null && primeiro.fundo !== undefined && Array.isArray(a.fundos) ? a.fundos[primeiro.fundo] : null;
      if (f) {
        t.fundo = f.id;
        t.porque = 'nome';
      }
    } catch {
      // this text keeps the default background
    }
  }
  acoes.desenhar();
}

// ---- "Adicionar texto" --------------------------------------------------------------------

function desenharNovoTexto() {
  const antes = $m('mt-novo-area') ? $m('mt-novo-area').value : '';
  painel().innerHTML = `<div class="card mt-novo">
    <h3>Adicionar texto</h3>
    <p>Cole o esboço do sermão, os nomes para oração, os avisos… Pode colar várias mensagens do WhatsApp de uma vez: cada uma vira um texto.</p>
    <textarea id="mt-novo-area" class="mt-colado" placeholder="Cole aqui o texto" spellcheck="false"></textarea>
    <div class="mt-botoes">
      <button type="button" class="btn primary" data-acao="ler-texto">Ler o texto</button>
      <button type="button" class="btn ghost" data-acao="cancelar">Cancelar</button>
    </div></div>`;
  $m('mt-novo-area').value = antes;
  $m('mt-novo-area').focus();
}

async function lerTexto(botao) {
  const colado = compor($m('mt-novo-area').value);
  if (!colado.trim()) {
    toast('Cole o texto primeiro.', 'warn');
    return;
  }
  const grande = grandeDemais(colado);
  if (grande) {
    toast(grande, 'warn');
    return;
  }
  botao.disabled = true;
  try {
    const s = await cmd('montar_separar', { colado, soTextos: true });
    const blocos = Array.isArray(s && s.textos) ? s.textos : [];
    const novos = blocos.length ? await acoes.prepararTextos(blocos, null) : [];
    if (novos.length === 0) {
      toast('Não achei texto para projetar.', 'warn');
      return;
    }
    M.novoTexto = false;
    acoes.mostrarCulto(M.culto, novos[0]);
  } catch (e) {
    log('adicionar texto: ' + errText(e));
    toast('Não consegui ler o texto. Tente de novo.', 'err');
  } finally {
    botao.disabled = false;
  }
}

// ---- events ------------------------------------------------------------------------------

function aoClicar(ev) {
  const it = aberto();
  const opcao = ev.target.closest('.mt-opcao');
  if (opcao && it) return escolher(it, opcao.dataset.idx);
  const a = ev.target.closest('[data-acao]');
  if (!a) return;
  ev.preventDefault();
  const acao = a.dataset.acao;
  if (acao === 'ler-texto') return lerTexto(a);
  if (acao === 'cancelar') {
    M.novoTexto = false;
    return desenharPainel();
  }
  if (acao === 'fundos') return lerFundosDeNovo();
  if (!it) return;
  if (it.tipo === 'musica') return acaoMusica(it, acao);
  if (acao === 'confirmar-texto') return confirmarTexto(it);
  if (acao === 'juntar') return juntar(it);
  if (acao === 'copiar') return copiarSlides(it);
  if (acao === 'tirar') {
    it.tirado = true;
    acoes.abrirProximo();
    acoes.desenhar();
  }
}

function aoDigitar(ev) {
  const it = aberto();
  if (!it) return;
  const id = ev.target.id;
  if (id === 'mt-busca') {
    it.q = ev.target.value; // a panel drawn again before the search runs shows it still
    buscarDepois(it, ev.target.value);
  } else if (id === 'mt-texto-nome') {
    it.titulo = ev.target.value;
    acoes.desenhar(true);
  } else if (id === 'mt-texto-slides') {
    it.texto = compor(ev.target.value);
    it.slides = L.cortarSlides(it.texto);
    desenharPrevias(it);
    acoes.desenhar(true);
  }
}

function aoMudar(ev) {
  const it = aberto();
  if (!it || ev.target.id !== 'mt-fundo') return;
  it.fundo = ev.target.value;
  it.porque = '';
  $m('mt-fundo-dica').innerHTML = dicaFundo(it);
  acoes.desenhar(true);
}

// The texts pasted here go to the builder's commands too: the same bound, said in a toast.
function aoColar(ev) {
  if (ev.target.id === 'mt-novo-area' || ev.target.id === 'mt-texto-slides') colar(ev, (motivo) => toast(motivo, 'warn'));
}

export function ligarPainel() {
  const p = painel();
  p.addEventListener('click', aoClicar);
  p.addEventListener('paste', aoColar);
  p.addEventListener('input', aoDigitar);
  p.addEventListener('change', aoMudar);
}
