// Every field of the pages typed as an operator types: real key events (typing,
// Backspace and Delete in the middle, a paste, Ctrl+A and typing over). The field
// holds what was typed, and what is saved or sent is what the field shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, bootstrap, settings } from './bridge-mock.mjs';
import { montarPage, pasteAndReview, BIB } from './montar-fixtures.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const PERMS = ['GetCurrentPresentation', 'ActionNext', 'ActionPrevious', 'ActionGoToIndex', 'GetLyrics'];
const NOT_YET = { local: true, running: false, api: false, other_program: false, port: 8091, token: 'unknown', missing: [], required: PERMS, presenting: null, found_port: null };

const lastArgs = async (p, name) => {
  const c = await p.waitForCall(name);
  return (await p.calls(name)).at(-1)?.args ?? c.args;
};

async function settingsPage(answers = {}) {
  const p = await openPage(env, 'index.html', { answers: { list_devices: [], logs_status: {}, ...answers } });
  await p.page.click('.nav-btn[data-view="settings"]');
  return p;
}

async function wizardPage() {
  const p = await openPage(env, 'index.html', {
    boot: bootstrap({ permissions: PERMS }, { onboarded: false, token: '' }),
    answers: { holyrics_probe: NOT_YET, logs_status: {} },
  });
  await p.page.click('#wz-fold summary');
  return p;
}

const TEXT = { titulo: 'Avisos', tipo: 'avisos', texto: '', formato: 'unico', slides: ['Culto de oração quarta'], linha: null, parte: null, fundo: null };

// The review with one text open, for Holyrics or ProPresenter.
async function textOpen(projetor = 'holyrics') {
  const p = await montarPage(env, {
    montar_biblioteca: { ...BIB, projetor },
    montar_separar: { liturgia: '', textos: ['Avisos'] },
    montar_textos: { textos: [TEXT], fundos: [], fundos_motivo: '' },
    montar_enviar: { ok: true, projetor, playlist: 'x', itens: 1, esperados: 1, novos: 1, conferido: true },
  });
  await pasteAndReview(p, 'Avisos');
  await p.page.waitForSelector('#mt-texto-slides');
  return p;
}

// Confirms the open text and sends the list; gives the text as sent and the playlist name.
async function sendText(p) {
  await p.page.click('#mt-painel [data-acao="confirmar-texto"]');
  await p.page.click('#mt-enviar');
  const args = await lastArgs(p, 'montar_enviar');
  return { texto: args.itens.find((i) => i.tipo === 'texto'), nome: args.nome };
}

const clickAndRead = (button, name, pick) => async (p) => {
  await p.page.click(button);
  return pick(await lastArgs(p, name));
};

// field, how to open it, the keys, what it then shows, how it is saved or sent (the value
// the engine receives), and what the field shows after that.
const FIELDS = [
  {
    name: 'Configurações · token', open: settingsPage, field: '#s-token',
    keys: 'tok-123{Backspace}{Backspace}{Home}{Delete}T{End}9{Paste:-ab}', shows: 'Tok-19-ab',
    save: clickAndRead('#s-save', 'save_settings', (a) => a.patch.token), saved: 'Tok-19-ab',
  },
  {
    name: 'Configurações · token colado com espaços', open: settingsPage, field: '#s-token',
    keys: '{Paste:  abc-1 }', shows: '  abc-1 ',
    save: clickAndRead('#s-save', 'save_settings', (a) => a.patch.token), saved: 'abc-1', after: 'abc-1',
  },
  {
    name: 'Configurações · endereço', open: settingsPage, field: '#s-host',
    keys: '192.168.0.{Paste:12}{Control+A}10.0.0.5{Backspace}7', shows: '10.0.0.7',
    save: clickAndRead('#s-save', 'save_settings', (a) => a.patch.host), saved: '10.0.0.7',
  },
  {
    name: 'Configurações · porta', open: settingsPage, field: '#s-port',
    keys: '8092{ArrowLeft}{ArrowLeft}{Backspace}1', shows: '8192',
    save: clickAndRead('#s-save', 'save_settings', (a) => a.patch.port), saved: '8192',
  },
  {
    // the engine reads the port and answers with the number it keeps
    name: 'Configurações · porta com espaço e +', open: () => settingsPage({ save_settings: settings({ port: 8093 }) }), field: '#s-port',
    keys: ' +8093', shows: ' +8093',
    save: clickAndRead('#s-save', 'save_settings', (a) => a.patch.port), saved: '+8093', after: '8093',
  },
  {
    // a slider takes arrow keys only: nothing to empty first
    name: 'Configurações · momento da troca', open: settingsPage, field: '#s-delay', keep: true,
    keys: '{ArrowRight}{ArrowRight}{ArrowRight}{ArrowLeft}', shows: '0',
    save: async (p) => (await p.calls('save_settings')).map((c) => c.args.patch.advance_delay_s), saved: [0.1, 0.2, 0.3, 0.2],
  },
  {
    name: 'assistente · token', open: wizardPage, field: '#wz-token',
    keys: '{Paste:  tk-colado }{End}{Backspace}', shows: '  tk-colado',
    save: clickAndRead('#wz-main', 'save_settings', (a) => a.patch.token), saved: 'tk-colado',
  },
  {
    name: 'assistente · endereço', open: wizardPage, field: '#wz-host',
    keys: '10.0.1.{Paste:9}{Home}{Delete}2', shows: '20.0.1.9', prepare: (p) => p.page.fill('#wz-token', 'tk'),
    save: clickAndRead('#wz-main', 'save_settings', (a) => a.patch.host), saved: '20.0.1.9',
  },
  {
    name: 'assistente · porta', open: wizardPage, field: '#wz-port',
    keys: '8093{Backspace}5', shows: '8095', prepare: (p) => p.page.fill('#wz-token', 'tk'),
    save: clickAndRead('#wz-main', 'save_settings', (a) => a.patch.port), saved: '8095',
  },
  {
    name: 'Montar culto · texto colado', open: () => montarPage(env), field: '#mt-colado',
    keys: 'Cântico 1 | Grandioso{Enter}Leitura: Salmo 22{Backspace}3{Enter}{Paste:Avisos}', shows: 'Cântico 1 | Grandioso\nLeitura: Salmo 23\nAvisos',
    save: clickAndRead('#mt-conferir', 'montar_separar', (a) => a.colado), saved: 'Cântico 1 | Grandioso\nLeitura: Salmo 23\nAvisos',
  },
  {
    name: 'Montar culto · busca', open: async () => { const p = await montarPage(env, { montar_procurar: [] }); await pasteAndReview(p); return p; }, field: '#mt-busca',
    keys: 'Castelp{Backspace}o{Home}{Delete}c', shows: 'castelo',
    save: async (p) => (await lastArgs(p, 'montar_procurar')).q, saved: 'castelo',
  },
  {
    name: 'Montar culto · nome do texto', open: () => textOpen(), field: '#mt-texto-nome',
    keys: 'Avisos da semana{Home}{Delete}a{End}!', shows: 'avisos da semana!',
    save: async (p) => (await sendText(p)).texto.titulo, saved: 'avisos da semana!',
  },
  {
    name: 'Montar culto · slides do texto', open: () => textOpen(), field: '#mt-texto-slides',
    keys: 'Primeiro{Enter}{Enter}Segundo slide{Home}{Delete}s{Control+End}{Enter}{Enter}{Paste:Terceiro}', shows: 'Primeiro\n\nsegundo slide\n\nTerceiro',
    save: async (p) => (await sendText(p)).texto.slides, saved: ['Primeiro', 'segundo slide', 'Terceiro'],
  },
  {
    name: 'Montar culto · adicionar texto', field: '#mt-novo-area',
    open: async () => { const p = await textOpen(); await p.page.click('#mt-rodape [data-acao="novo-texto"]'); return p; },
    keys: '{Paste:Oração\nJoão}{Backspace}o e Maria', shows: 'Oração\nJoão e Maria',
    save: clickAndRead('#mt-painel [data-acao="ler-texto"]', 'montar_separar', (a) => a.colado), saved: 'Oração\nJoão e Maria',
  },
  {
    name: 'Montar culto · nome da playlist', open: () => textOpen('propresenter'), field: '#mt-playlist',
    keys: 'Culto da noite{Backspace}{Backspace}{Backspace}{Backspace}{Backspace}manhã', shows: 'Culto da manhã',
    save: async (p) => (await sendText(p)).nome, saved: 'Culto da manhã',
  },
];

for (const f of FIELDS) {
  test(`${f.name}: the field holds what was typed, and what goes out is what it shows`, async () => {
    const p = await f.open();
    if (f.prepare) await f.prepare(p);
    if (f.keep) {
      await p.page.focus(f.field);
      await p.keys(f.keys);
    } else {
      await p.typeInto(f.field, f.keys);
    }
    assert.equal(await p.page.inputValue(f.field), f.shows, 'the field holds what was typed');
    assert.deepEqual(await f.save(p), f.saved, 'what goes out');
    if (await p.page.locator(f.field).count()) {
      assert.equal(await p.page.inputValue(f.field), f.after ?? f.shows, 'the field afterwards');
    }
    assert.deepEqual(p.errors, []);
    await p.close();
  });
}
