// The activity feed: one line per event worth telling, newest on top, at most 80.
import { S, $, esc, hhmm, progName, leadingInt, verseLabel } from './state.js';
import { toast } from './page.js';

const MAX_LINES = 80;

// A line: main markup (payload texts already escaped), optional tags
// [{text, colour}] and an optional plain second line.
function add(main, tags = [], second = '') {
  const tagHtml = tags.map((t) => `<span class="tag${t.colour ? ' ' + t.colour : ''}">${esc(t.text)}</span>`).join(' ');
  const secondHtml = second ? `<div class="feed-sub">${esc(second)}</div>` : '';
  S.feed.unshift(`<div class="feed-line"><span class="feed-time">${hhmm()}</span><div class="feed-body"><div class="feed-main">${main}${tagHtml ? ' ' + tagHtml : ''}</div>${secondHtml}</div></div>`);
  if (S.feed.length > MAX_LINES) S.feed.length = MAX_LINES;
  $('feed').innerHTML = S.feed.join('');
}

// The error line puts its tag before the message.
function addTagFirst(tag, text) {
  add(`<span class="tag ${tag.colour}">${esc(tag.text)}</span> ${esc(text)}`);
}

const RULE_TAGS = {
  fim_do_slide: ['fim do slide', 'accent'],
  fim_llr: ['fim do slide', 'accent'],
  inicio_do_proximo: ['começo do próximo', 'accent'],
  inicio_prox: ['começo do próximo', 'accent'],
  inicio_curto: ['começo do verso', 'accent'],
  pulo_leitura: ['pulou versículos', 'accent'],
  salto: ['salto', 'amber'],
  pulo_bloco: ['salto', 'amber'],
  pulo_linha: ['salto', 'amber'],
  pulo_fim: ['salto', 'amber'],
  reencontrou: ['se achou', 'amber'],
  pulo_llr: ['se achou', 'amber'],
};

function ruleTag(rule) {
  const known = Object.hasOwn(RULE_TAGS, rule) ? RULE_TAGS[rule] : null;
  return known ? { text: known[0], colour: known[1] } : { text: String(rule ?? ''), colour: '' };
}

function slideLabel(n) {
  if (S.item && S.item.leitura) {
    const s = S.item.slides.find((x) => x.n === n);
    if (s && s.rotulo) return verseLabel(s.rotulo);
  }
  return String(n ?? '');
}

// A package whose files cannot come on this installation: what does not work.
const NOT_HERE = { leitura: 'A leitura da Bíblia não funciona nesta instalação', citacao: 'As citações da pregação não funcionam nesta instalação' };

const PROBLEM_TAGS = { token: 'token recusado', permission: 'falta permissão', api: 'erro' };

function readingVerses(slides) {
  const last = slides[slides.length - 1];
  const lastNo = last ? leadingInt(last.rotulo) : NaN;
  if (Number.isNaN(lastNo)) return slides.length;
  const firstNo = leadingInt(slides[0].rotulo);
  return lastNo - (Number.isNaN(firstNo) ? 1 : firstNo) + 1;
}

const LINES = {
  power(p) {
    if (p.on === true) add(`<b>Ligado.</b> Esperando música no ${esc(progName())}.`);
    else add('Desligado.');
  },
  holyrics_problem(p) {
    const tag = p.lenta === true ? 'respondendo devagar' : Object.hasOwn(PROBLEM_TAGS, p.kind) ? PROBLEM_TAGS[p.kind] : 'sem resposta';
    add(`<b>${esc(progName())}</b>`, [{ text: tag, colour: 'red' }]);
  },
  song_start(p) {
    const slides = Array.isArray(p.slides) ? p.slides : [];
    if (p.leitura) {
      const n = readingVerses(slides);
      add(`📖 <b>${esc(p.name)}</b>`, [{ text: 'acompanhando a leitura', colour: 'accent' }], n === 1 ? '1 versículo' : `${n} versículos`);
    } else {
      add(`<b>${esc(p.name)}</b>`, [{ text: 'ouvindo', colour: 'accent' }], `letra com ${slides.length} slides`);
    }
  },
  song_stop(p) {
    add(esc(p.name), [{ text: 'parou', colour: '' }], p.reason ?? '');
  },
  decision(p) {
    const reading = !!(S.item && S.item.leitura);
    const tags = [ruleTag(p.rule)];
    if (p.live === false) tags.push({ text: 'observando', colour: 'amber' });
    const showHeard = !String(S.provider ?? '').startsWith('local') && p.heard;
    add(`${reading ? 'Versículo' : 'Slide'} ${esc(slideLabel(p.from))} → <b>${esc(slideLabel(p.to))}</b>`, tags, showHeard ? `“${p.heard}”` : '');
  },
  operator(p) {
    const what = S.item && S.item.leitura ? 'versículo' : 'slide';
    add(`Operador foi para o ${what} <b>${esc(p.slide)}</b>`, [{ text: 'manual', colour: '' }], 'continua a partir daqui');
  },
  asr_down(p) {
    add('<b>Reconhecimento caiu</b>', [{ text: 'manual', colour: 'red' }], p.error ?? '');
    toast('O reconhecimento de voz caiu. Passe os slides pelos atalhos; ele tenta voltar sozinho.', 'err');
  },
  asr_up() {
    add('Reconhecimento voltou', [{ text: 'automático', colour: 'accent' }]);
    toast('Reconhecimento de voz voltou.', 'ok');
  },
  asr_reconnect(p) {
    add('Reconectou o reconhecimento', [{ text: 'sozinho', colour: 'amber' }], p.error ?? '');
  },
  asr_provider(p) {
    const engine = String(p.provider ?? '').startsWith('local') ? 'Motor deste computador' : 'reserva online';
    add(`Reconhecimento trocou para <b>${engine}</b>`, [], 'o modo anterior falhou ou foi trocado');
  },
  asr_idle(p) {
    add('Reconhecimento pausado', [{ text: 'sem voz', colour: '' }], `${p.minutes ?? ''} min sem ninguém cantando a letra. Ele volta quando houver som de novo ou quando você passar o slide.`);
  },
  asr_wake(p) {
    add('Reconhecimento religado', [{ text: p.reason === 'operador' ? 'slide passado' : 'som de volta', colour: 'accent' }]);
  },
  holyrics_permissao(p) {
    const faltam = Array.isArray(p.faltam) ? p.faltam : [];
    if (!faltam.length) {
      add('Holyrics: permissões da Bíblia liberadas', [{ text: 'ok', colour: 'accent' }]);
      return;
    }
    const second = p.pedido === 'denied'
      ? 'o pedido foi recusado; libere em Arquivo › Configurações › API Server › gerenciar permissões'
      : 'apareceu um pedido no Holyrics: clique em Permitir para projetar versículos e saber a versão da Bíblia';
    add('Holyrics: falta permissão', [{ text: faltam.join(', '), colour: '' }], second);
  },
  citacao(p) {
    add(`📖 Citação ouvida: <b>${esc(p.referencia)}</b>`, [], p.texto ? String(p.texto).slice(0, 120) : '');
  },
  citacao_acao(p) {
    add('Citação ignorada', [], `${p.livro}:${p.cap}:${p.verso}`);
  },
  citacao_projetada() {
    add('📖 Versículo projetado no Holyrics', [{ text: 'ok', colour: 'accent' }]);
  },
  pregacao(p) {
    let announced = false;
    if (p.estado === 'pronto' && (p.modo === 'completo' || !S.preachAnnounced)) {
      S.preachAnnounced = true;
      announced = true;
      add('Ouvindo a pregação', [{ text: 'citações', colour: 'accent' }], 'quando alguém citar um versículo, aparece um aviso para projetar');
    }
    if (!announced && p.estado === 'sem_modelo' && p.erro) add('Citações da pregação desligadas', [], p.erro);
    if (p.estado === 'pronto' && p.erro) add('Citações da pregação', [], p.erro);
  },
  modelos(p) {
    if (p.estado === 'pronto' && p.pacote === 'leitura') {
      add('📖 Leitura da Bíblia pronta', [{ text: 'ok', colour: 'accent' }], 'vale na próxima leitura projetada');
    } else if (p.estado === 'pronto' && p.pacote === 'citacao') {
      add('📖 Citações da pregação prontas', [{ text: 'ok', colour: 'accent' }], 'já pode aparecer o aviso para projetar quando alguém citar um versículo');
    } else if (p.estado === 'erro') {
      const what = p.pacote === 'leitura' ? 'leitura' : 'pregação';
      if (p.motivo === 'sem_digesto') add(NOT_HERE[p.pacote === 'leitura' ? 'leitura' : 'citacao'], [], 'esta instalação veio sem a lista oficial que confere os arquivos; veja “Local models” no README');
      else if (p.motivo === 'tenta_de_novo') add('Não consegui baixar os arquivos da ' + what, [], 'confira a internet deste computador; ele tenta de novo sozinho');
      else add('Não consegui baixar os arquivos da ' + what, [], 'confira a internet deste computador e toque em "Tentar de novo"');
    }
  },
  leitura_corte(p) {
    const limite = Number(p.limite);
    add('📖 Holyrics divide versículos compridos', [], limite > 0 ? `com mais de ${limite} caracteres: o Sambriquel troca no meio deles também` : 'desligado: um slide por versículo');
  },
  leitura_versao(p) {
    add(`Texto da Bíblia: <b>${esc(p.versao)}</b>`, [], p.aba ? `versão do Holyrics: ${p.aba}` : `versão do Holyrics não informada; usando a ${p.versao ?? ''}`);
  },
  error(p) {
    addTagFirst({ text: 'erro', colour: 'red' }, p.msg ?? '');
  },
};

export function onEvent(p) {
  const line = Object.hasOwn(LINES, p.type) ? LINES[p.type] : null;
  if (line) line(p);
}
