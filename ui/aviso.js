// The citation pop-up: shows one heard citation with "Projetar" and "Ignorar"
// and goes away by itself after 20 seconds, unless the pointer rests on it.
const SHOW_MS = 20000;
const TICK_MS = 100;
const AFTER_LEAVE_MS = 6000;
const BRIDGE_WAIT_MS = 5000;

const $ = (id) => document.getElementById(id);

let bridge = null;
let shown = null; // the citation on show
let endAt = 0;
let pointerOver = false;

function textLine(c) {
  if (c.texto) {
    const version = c.versao ? `  (${c.versao})` : '';
    return `${c.verso || 1} ${c.texto}${version}`;
  }
  if (c.ouvido) return `“…${c.ouvido}”`;
  return '';
}

function show(c) {
  if (!c || typeof c !== 'object') return;
  shown = c;
  $('ref').textContent = String(c.referencia ?? '');
  $('cap-note').hidden = !!c.verso;
  $('texto').textContent = textLine(c);
  const canProject = c.pode_projetar !== false;
  $('projetar').hidden = !canProject;
  $('nota-pp').hidden = canProject;
  endAt = Date.now() + SHOW_MS;
  drawBar();
}

function drawBar() {
  const left = Math.max(0, endAt - Date.now());
  $('bar').style.width = `${(100 * left) / SHOW_MS}%`;
  return left;
}

function act(acao) {
  if (!shown) return;
  const c = shown;
  shown = null; // the countdown stops until the next citation
  if (!bridge) return;
  bridge.invoke('aviso_acao', { acao, livro: c.n_livro, cap: c.cap, verso: c.verso || 1 }).catch(() => {});
}

function tick() {
  if (!shown) return;
  if (pointerOver) endAt += TICK_MS;
  if (drawBar() <= 0) act('sumiu');
}

async function findBridge() {
  const start = Date.now();
  while (!(window.__SAMBRIQUEL__ && typeof window.__SAMBRIQUEL__.invoke === 'function')) {
    if (Date.now() - start > BRIDGE_WAIT_MS) return null;
    await new Promise((r) => setTimeout(r, 50));
  }
  return window.__SAMBRIQUEL__;
}

async function start() {
  $('projetar').addEventListener('click', () => act('projetar'));
  $('ignorar').addEventListener('click', () => act('ignorar'));
  $('fechar').addEventListener('click', () => act('ignorar'));
  // A window that appears under a resting pointer gets no mouseenter until the
  // pointer moves; any movement over the page counts as the pointer being on it.
  const over = () => { pointerOver = true; };
  document.documentElement.addEventListener('mouseenter', over);
  document.addEventListener('mousemove', over);
  document.documentElement.addEventListener('mouseleave', () => {
    pointerOver = false;
    endAt = Math.max(endAt, Date.now() + AFTER_LEAVE_MS);
  });
  setInterval(tick, TICK_MS);
  bridge = await findBridge();
  if (!bridge) return;
  try {
    await bridge.listen('citacao', (e) => show(e && e.payload));
    const last = await bridge.invoke('aviso_atual', {});
    if (last) show(last);
  } catch {
    // a failed aviso_atual leaves the page idle
  }
}

start();
