// Not a test: draws the pages in a few states into build/ui-shots/ so that a
// person can look at the layout. Run: node tests/ui/screenshots.mjs
import { mkdir } from 'node:fs/promises';
import { startBrowser, openPage, bootstrap } from './bridge-mock.mjs';

const OUT = new URL('../../build/ui-shots/', import.meta.url).pathname;
const status = (extra) => ({ type: 'status', holyrics: 'ok', song: '', slide: 0, mode: 'automático', listening: true, level: 0.2, ...extra });

const SHOTS = {
  async 'live-song'(p) {
    await p.emit({ type: 'power', on: true });
    const slides = ['Santo, santo, santo\nDeus todo-poderoso', 'Digno é o Cordeiro\nque foi morto', 'Santo, santo, santo\nDeus todo-poderoso', 'Toda a terra\ncanta a tua glória'].map((text, i) => ({ n: i + 1, text }));
    await p.emit({ type: 'song_start', name: 'Santo', slides, leitura: false });
    await p.emit({ type: 'decision', from: 1, to: 2, rule: 'fim_do_slide', heard: 'deus todo poderoso', live: true });
    for (let i = 0; i < 20; i++) await p.emit(status({ song: 'Santo', slide: 2, level: 0.05 + (i % 5) * 0.03 }));
    await p.page.waitForTimeout(500);
  },
  async 'live-preaching'(p) {
    await p.emit({ type: 'power', on: true });
    await p.emit({ type: 'pregacao', estado: 'pronto', modo: 'completo' });
    await p.emit({ type: 'citacao', referencia: 'Romanos 8, 28', n_livro: 45, cap: 8, verso: 28, texto: 'Sabemos que todas as coisas cooperam para o bem daqueles que amam a Deus' });
    await p.emit(status({ pregacao: 'ouvindo', level: 0.02 }));
  },
  async 'live-offline-narrow'(p) {
    await p.page.setViewportSize({ width: 1000, height: 860 });
    await p.emit({ type: 'power', on: true });
    await p.emit({ type: 'holyrics_problem', kind: 'offline', host: '192.168.0.9', port: 8091 });
    await p.emit(status({ holyrics: 'offline', listening: false, level: 0 }));
    await p.emit({ type: 'update_available', version: '3.9.0', notes: 'Correções na leitura.' });
    await p.emit({ type: 'error', msg: 'Não consegui falar com o Holyrics.' });
  },
  async 'mic-card'(p) {
    await p.emit({ type: 'power', on: true });
    await p.page.waitForSelector('#mic-card:not([hidden])');
  },
  async help(p) {
    await p.page.click('.nav-btn:has-text("Ajuda")');
  },
};

const env = await startBrowser();
await mkdir(OUT, { recursive: true });
for (const [name, draw] of Object.entries(SHOTS)) {
  const answers = name === 'mic-card' ? { mic_permission: 'denied' } : {};
  const p = await openPage(env, 'index.html', { boot: bootstrap({}, { leitura_pronta: name !== 'live-preaching' }), answers });
  await draw(p);
  await p.page.screenshot({ path: `${OUT}${name}.png` });
  await p.close();
}
const a = await openPage(env, 'aviso.html', { viewport: { width: 420, height: 178 }, janela: 'aviso' });
await a.emit({ type: 'citacao', referencia: 'João 3, 16', n_livro: 43, cap: 3, verso: 16, texto: 'Porque Deus amou o mundo de tal maneira que deu o seu Filho unigênito, para que todo aquele que nele crê não pereça', versao: 'ARA' }, 'citacao');
await a.page.waitForTimeout(1500);
await a.page.screenshot({ path: `${OUT}aviso.png` });
await a.close();
await env.close();
console.log('screenshots in', OUT);
