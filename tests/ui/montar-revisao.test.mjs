// "Montar culto", screens 2 and 3: item states in the list, namesakes, removing
// and moving, the service filter, the playlist name, sending and the result.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './bridge-mock.mjs';
import { analise, opcao, montarPage, waitText, rows, pasteAndReview } from './montar-fixtures.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const open = (answers, opts) => montarPage(env, answers, opts);
const chips = (p) => p.page.$$eval('#mt-chips .tag', (els) => els.map((e) => `${e.textContent}/${e.className.replace('tag', '').trim()}`));
const sendDisabled = (p) => p.page.$eval('#mt-enviar', (b) => b.disabled);
const rowOf = (p, text) => p.page.locator('#mt-lista .mt-row', { hasText: text }).first();
// A row's own button (↑, ↓, ×) shows on hover.
async function rowButton(p, text, sel) {
  const row = rowOf(p, text);
  await row.hover();
  await row.locator(sel).click();
}
// Text as written: headings are only styled in upper case.
const tc = (p, sel) => p.page.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim());
const panelTitle = (p) => p.page.$eval('#mt-painel h3', (e) => e.textContent);

test('namesakes come unchosen and hold the sending until decided', async () => {
  const p = await open({ montar_enviar: { ok: true, projetor: 'holyrics', itens: 4, esperados: 4, ja_estava: false, novos: 4, conferido: true } });
  await pasteAndReview(p);
  assert.deepEqual(await chips(p), ['1 música/accent', '1 leitura/', '1 para conferir/amber', '1 não achei/red']);
  assert.equal(await sendDisabled(p), true);
  assert.equal(await p.text('#mt-falta'), 'Falta conferir 2 músicas');
  assert.equal(await p.text('#mt-enviar'), 'Enviar para o Holyrics');
  // The first pending item is open: the namesakes, none chosen.
  assert.equal(await panelTitle(p), 'Confira esta música');
  assert.match(await p.text('#mt-painel'), /Estava escrito assim:\s*“Castelo Forte”/);
  assert.match(await p.text('#mt-painel'), /Tem mais de uma com esse nome no Holyrics\. Qual é a de hoje\?/);
  assert.equal(await p.page.$$eval('#mt-opcoes .mt-opcao.sel', (e) => e.length), 0);
  assert.match(await p.text('#mt-opcoes'), /Castelo Forte\s*Lutero · HNC 155/);
  assert.equal(await p.page.$eval('#mt-painel [data-acao="confirmar"]', (b) => b.disabled), true);
  assert.match(await rowOf(p, 'Castelo').getAttribute('class'), /aberto.*pend-amber|pend-amber.*aberto/);
  await p.page.click('#mt-opcoes .mt-opcao[data-idx="9"]');
  await p.page.click('#mt-painel [data-acao="confirmar"]');
  // Confirmed; the next pending one (not in the library) opens.
  assert.equal(await panelTitle(p), 'Não achei: Canção Desconhecida');
  assert.match(await p.text('#mt-painel'), /Cadastre a música no Holyrics e procure de novo, ou ponha só o nome na lista\./);
  assert.equal(await p.text('#mt-falta'), 'Falta conferir 1 música');
  await p.page.click('#mt-painel [data-acao="so-nome"]');
  assert.equal(await panelTitle(p), 'Tudo certo');
  assert.equal(await sendDisabled(p), false);
  assert.equal(await p.text('#mt-falta'), '');
  assert.deepEqual(await rows(p), [
    'Adoração',
    '♪ Grandioso És Tu Hinário ✓ Achei',
    '♪ Castelo Forte Coral ✓ Achei',
    'Palavra',
    '📖 Salmos 23 Leitura',
    '♪ Canção Desconhecida Só o nome, sem a letra Só o nome',
  ]);
  await p.page.click('#mt-enviar');
  const sent = await p.waitForCall('montar_enviar');
  assert.deepEqual(sent.args, {
    nome: null,
    itens: [
      { tipo: 'secao', titulo: 'Adoração' },
      { tipo: 'musica', id: 'id2', titulo: 'Grandioso És Tu' },
      { tipo: 'musica', id: 'id9', titulo: 'Castelo Forte' },
      { tipo: 'secao', titulo: 'Palavra' },
      { tipo: 'leitura', livro: 19, cap: 23, de: 1, ate: 6, nome: 'Salmos 23' },
      { tipo: 'nome', titulo: 'Canção Desconhecida' },
    ],
  });
  await waitText(p, '#mt-titulo', /Lista montada/);
  assert.match(await tc(p, '#mt-res-esq'), /4 itens entraram no Holyrics\s*Na lista que estava aberta, depois do que já tinha nela\./);
  assert.doesNotMatch(await tc(p, '#mt-res-esq'), /ainda não mostrou/, 'the arrival was confirmed');
  assert.deepEqual(await p.page.$$eval('#mt-res-esq li', (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim())), [
    'Adoração', '✓ Grandioso És Tu música', '✓ Castelo Forte música', 'Palavra', '✓ Salmos 23 leitura', '✓ Canção Desconhecida só o nome',
  ]);
  assert.match(await tc(p, '#mt-res-dir'), /Para conferir no Holyrics\s*Abra o Holyrics\.\s*Na direita, clique na aba Mídia\.\s*A lista do culto está lá, com os títulos de cada parte\./);
  assert.equal(await p.text('#mt-res-fora'), '');
  assert.equal(await p.visible('#mt-chips'), false);
  await p.close();
});

test('removed items, emptied sections and putting them back', async () => {
  const p = await open({ montar_enviar: { ok: true, projetor: 'holyrics', itens: 3, esperados: 3, ja_estava: false, novos: 3, conferido: false } });
  await pasteAndReview(p);
  await p.page.click('#mt-opcoes .mt-opcao[data-idx="4"]');
  await p.page.click('#mt-painel [data-acao="confirmar"]');
  await p.page.click('#mt-painel [data-acao="tirar"]'); // the song not in the library
  await rowButton(p, 'Salmos 23', '[data-tirar]');
  assert.match(await p.text('#mt-rodape'), /2 itens tirados · pôr de volta/);
  assert.deepEqual((await rows(p)).slice(-1), ['Palavra'], 'the emptied section still shows');
  await p.page.click('#mt-enviar');
  const sent = await p.waitForCall('montar_enviar');
  assert.deepEqual(sent.args.itens.map((i) => i.titulo ?? i.nome), ['Adoração', 'Grandioso És Tu', 'Castelo Forte'], 'Palavra had nothing after it');
  await waitText(p, '#mt-titulo', /Lista montada/);
  assert.match(await tc(p, '#mt-res-esq'), /O Holyrics ainda não mostrou todos os itens na lista\. Abra a aba Mídia e confira antes do culto\./);
  assert.match(await p.text('#mt-res-fora'), /Ficou de fora: Canção Desconhecida\. Não está na biblioteca do Holyrics\. Cadastre e ponha na lista à mão\./);
  await p.close();

  const q = await open();
  await pasteAndReview(q);
  await rowButton(q, 'Canção', '[data-tirar]');
  assert.match(await q.text('#mt-rodape'), /1 item tirado/);
  await q.page.click('#mt-rodape [data-acao="devolver"]');
  assert.equal((await rows(q)).length, 6);
  assert.doesNotMatch(await q.text('#mt-rodape'), /tirado/);
  for (let k = 0; k < 6; k++) {
    await q.page.locator('#mt-lista .mt-row').first().hover();
    await q.page.locator('#mt-lista [data-tirar]').first().click();
  }
  assert.match(await q.text('#mt-rodape'), /A lista ficou vazia\./);
  assert.equal(await sendDisabled(q), true, 'nothing to send');
  await q.close();
});

test('moving items up and down skips removed ones and stops at the ends', async () => {
  const p = await open();
  await pasteAndReview(p);
  const names = async () => (await rows(p)).map((r) => r.split(' ').slice(0, 3).join(' '));
  await rowButton(p, 'Salmos', '[data-tirar]');
  await rowButton(p, 'Canção', '[data-mover="-1"]'); // over the removed reading, past Palavra
  assert.deepEqual(await names(), ['Adoração', '♪ Grandioso És', '♪ Castelo Forte', '♪ Canção Desconhecida', 'Palavra']);
  await rowButton(p, 'Adoração', '[data-mover="-1"]');
  assert.equal((await names())[0], 'Adoração', 'the first stays first');
  // The open item follows its row.
  assert.equal(await panelTitle(p), 'Confira esta música');
  await rowButton(p, 'Castelo', '[data-mover="-1"]');
  assert.deepEqual((await names()).slice(0, 3), ['Adoração', '♪ Castelo Forte', '♪ Grandioso És']);
  assert.match(await rowOf(p, 'Castelo').getAttribute('class'), /aberto/);
  assert.equal(await panelTitle(p), 'Confira esta música');
  await p.close();
});

// A long liturgy: a section every ten lines, one namesake to check in each part, and
// songs found.
function analiseLonga(n) {
  const itens = [];
  for (let k = 0; k < n; k++) {
    if (k % 10 === 0) itens.push({ tipo: 'secao', titulo: `Parte ${k / 10 + 1}`, linha: k });
    else if (k % 10 === 5) itens.push({ tipo: 'musica', status: 'confira', escrito: `Castelo ${k}`, escolha: 4, opcoes: [opcao(4, 'Castelo Forte', 'Lutero'), opcao(9, 'Castelo Forte', 'Coral')], motivo: 'mesmo_nome', linha: k });
    else itens.push({ tipo: 'musica', status: 'ok', escrito: `Hino ${k}`, escolha: 2, opcoes: [opcao(2, `Hino ${k}`, 'Hinário')], motivo: '', linha: k });
  }
  return { itens, cultos: [], partes: [], textos: [], linhas: n };
}

test('a review of thousands of rows draws those in view, and scrolling reaches every one', async () => {
  const p = await open({ montar_analisar: analiseLonga(5000) });
  await pasteAndReview(p);
  const drawn = () => p.page.$$eval('#mt-lista .mt-row', (els) => els.map((e) => Number(e.dataset.i)));
  const lista = (f) => p.page.$eval('#mt-lista', f);
  const row = (i) => p.page.locator(`#mt-lista .mt-row[data-i="${i}"]`);
  const first = await drawn();
  assert.ok(first.length > 5 && first.length < 100, `${first.length} rows drawn`);
  assert.deepEqual(first, [...first.keys()], 'from the top, in order');
  // The scroll bar is the whole list's: 500 sections of 44 px and 4,500 rows of 56 px, 4 px apart.
  assert.equal(await lista((l) => l.scrollHeight), 500 * 48 + 4500 * 60);
  assert.deepEqual(await chips(p), ['4000 músicas/accent', '500 para conferir/amber']);
  assert.equal(await panelTitle(p), 'Confira esta música', 'the first pending song is open');

  // Scrolled to the end, the last rows are there; a namesake chosen there stays in view.
  await lista((l) => { l.scrollTop = l.scrollHeight; });
  await row(4999).waitFor();
  const fim = await lista((l) => l.scrollTop);
  assert.ok((await drawn()).length < 100);
  await row(4995).click();
  assert.match(await p.text('#mt-painel'), /Estava escrito assim: “Castelo 4995”/);
  await p.page.click('#mt-opcoes .mt-opcao[data-idx="9"]');
  await p.page.click('#mt-painel [data-acao="confirmar"]');
  assert.match(await row(4995).getAttribute('class'), /e-ok/);
  assert.match(await row(4995).innerText(), /Castelo Forte\s+Coral\s+✓ Achei/i);
  assert.equal(await lista((l) => l.scrollTop), fim, 'the list stays where it was');
  assert.deepEqual(await chips(p), ['4001 músicas/accent', '499 para conferir/amber']);
  assert.match(await p.text('#mt-painel'), /Estava escrito assim: “Castelo 5”/, 'the next pending song opens');

  // Moving and removing at the end.
  await row(4999).hover();
  await row(4999).locator('[data-mover="-1"]').click();
  assert.deepEqual((await drawn()).slice(-2), [4998, 4999]);
  assert.match(await row(4998).innerText(), /^Hino 4999\s/);
  await row(4999).hover();
  await row(4999).locator('[data-tirar]').click();
  assert.match(await p.text('#mt-rodape'), /1 item tirado/);
  assert.equal(await lista((l) => l.scrollHeight), 500 * 48 + 4499 * 60);
  assert.equal((await drawn()).at(-1), 4998);
  // Back to the top, where the first rows are drawn again.
  await lista((l) => { l.scrollTop = 0; });
  await row(0).waitFor();
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a liturgy with two services shows one at a time, loose texts in both', async () => {
  const itens = analise().itens.map((i) => ({ ...i }));
  itens[2] = { ...itens[2], status: 'ok', motivo: '' }; // no namesakes here
  const p = await open({
    montar_analisar: { ...analise(), itens, cultos: [{ titulo: 'Manhã', linha: 0, ate: 5 }, { titulo: 'Noite', linha: 5, ate: 1e15 }] },
    montar_separar: { liturgia: 'liturgia', textos: ['Oramos por Ana'] },
    montar_textos: { textos: [{ titulo: 'Oração', tipo: 'nomes', texto: 'Ana', formato: 'unico', slides: ['Ana'], linha: null, parte: null, fundo: null }], fundos: [], fundos_motivo: 'offline' },
    montar_enviar: { ok: true, projetor: 'propresenter', playlist: 'Culto 15/03 Noite', itens: 2, esperados: 3, ja_estava: false, novos: 0, conferido: false },
    montar_biblioteca: { ok: true, musicas: 5, projetor: 'propresenter' },
  }, { pausedClock: new Date(2026, 2, 14, 19, 30) });
  await pasteAndReview(p);
  assert.match(await p.text('#mt-cultos'), /Esta liturgia tem 2 cultos\. Qual vai agora\?/);
  const names = async () => (await rows(p)).map((r) => r.split(' ').slice(0, 2).join(' '));
  assert.deepEqual(await names(), ['Adoração', '♪ Grandioso', '♪ Castelo', '📄 Oração']);
  assert.equal(await p.page.inputValue('#mt-playlist'), 'Culto 15/03 Manhã');
  await p.page.click('#mt-cultos [data-culto="1"]');
  assert.deepEqual(await names(), ['Palavra', '📖 Salmos', '♪ Canção', '📄 Oração']);
  assert.match((await rows(p)).at(-1), /Oração só o título/, 'the row promises no slides either');
  assert.equal(await p.page.inputValue('#mt-playlist'), 'Culto 15/03 Noite');
  assert.match(await p.text('#mt-sob'), /Cria uma playlist nova no ProPresenter, com o nome abaixo\. As leituras entram como títulos \(abra a Bíblia por lá\), e os textos como títulos “Texto: …”, sem os slides\./);
  assert.equal(await p.text('#mt-enviar'), 'Criar a playlist no ProPresenter');
  // The text panel for ProPresenter has no backgrounds.
  await rowOf(p, 'Oração').click();
  assert.match(await p.text('#mt-painel'), /Na playlist do ProPresenter entra só um título, “Texto: ” e o nome na lista; os slides não vão\. Ajuste o que precisar\./);
  assert.match(await p.text('#mt-painel'), /No ProPresenter, o texto entra como título na playlist \(beta\)\./);
  assert.equal(await p.page.$('#mt-fundo'), null);
  await p.page.click('#mt-painel [data-acao="confirmar-texto"]');
  await p.page.click('#mt-painel [data-acao="so-nome"]'); // the song not in the library
  // What the operator types stays across redraws.
  await p.page.fill('#mt-playlist', '  Santa Ceia  ');
  await rowButton(p, 'Salmos', '[data-mover="1"]');
  assert.equal(await p.page.inputValue('#mt-playlist'), '  Santa Ceia  ');
  await p.page.click('#mt-enviar');
  assert.equal((await p.waitForCall('montar_enviar')).args.nome, 'Santa Ceia');
  await waitText(p, '#mt-titulo', /Lista montada/);
  assert.match(await tc(p, '#mt-res-esq'), /Playlist “Culto 15\/03 Noite” criada no ProPresenter\s*2 itens\. Esperava 3: confira a playlist por lá\./);
  assert.match(await tc(p, '#mt-res-dir'), /Para conferir no ProPresenter\s*Abra o ProPresenter\.\s*Na lista de playlists, abra Culto 15\/03 Noite\.\s*As leituras estão como títulos: abra a Bíblia por lá na hora\.\s*Os textos estão como títulos “Texto: …”: crie a apresentação deles por lá\./);
  assert.match(await tc(p, '#mt-res-esq'), /Oração texto, como o título “Texto: Oração”/);
  assert.doesNotMatch(await tc(p, '#mt-res-esq'), /slide/, 'no slides are promised to ProPresenter');
  await p.close();
});

test('an empty playlist name sends the default one', async () => {
  const p = await open({
    montar_biblioteca: { ok: true, musicas: 5, projetor: 'propresenter' },
    montar_analisar: { itens: [{ tipo: 'leitura', livro: 43, cap: 3, de: 16, ate: 16, nome: 'João 3:16', escrito: 'Jo 3.16', linha: 1 }], cultos: [], partes: [], textos: [] },
    montar_enviar: { ok: true, projetor: 'propresenter', playlist: 'x', itens: 1, esperados: 1 },
  }, { pausedClock: new Date(2026, 2, 14, 10, 0) });
  await pasteAndReview(p);
  await p.page.fill('#mt-playlist', '   ');
  await p.page.click('#mt-enviar');
  assert.equal((await p.waitForCall('montar_enviar')).args.nome, 'Culto 14/03');
  await p.close();
});

test('a failed sending keeps the review; the same list sent again was already there', async () => {
  const itens = [{ tipo: 'leitura', livro: 19, cap: 23, de: 1, ate: 6, nome: 'Salmos 23', escrito: 'Salmo 23', linha: 1 }];
  const p = await open({ montar_analisar: { itens, cultos: [], partes: [], textos: [] }, montar_enviar: { ok: false, kind: 'offline', error: 'O Holyrics não respondeu.' } });
  await pasteAndReview(p);
  await p.page.click('#mt-enviar');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast.err'));
  assert.deepEqual(await p.toasts(), [{ text: 'O Holyrics não respondeu.', kind: 'err' }]);
  assert.match(await p.text('#mt-sob'), /^O Holyrics não respondeu\./);
  assert.equal(await p.text('#mt-titulo'), 'Conferir a lista');
  assert.equal(await sendDisabled(p), false);
  assert.equal(await p.text('#mt-enviar'), 'Enviar para o Holyrics');
  await p.answer('montar_enviar', { __reject: 'tempo esgotado' });
  await p.page.click('#mt-enviar');
  await waitText(p, '#mt-sob', /Não consegui enviar\. Nada foi mudado\./);
  assert.ok((await p.logs()).includes('montar: enviar: tempo esgotado'));
  await p.answer('montar_enviar', { ok: true, projetor: 'holyrics', itens: 1, esperados: 1, ja_estava: true, novos: 0, conferido: true });
  await p.page.click('#mt-enviar');
  await waitText(p, '#mt-titulo', /Lista montada/);
  assert.match(await tc(p, '#mt-res-esq'), /Essa lista já estava no Holyrics\s*Os mesmos itens já estavam no fim da lista aberta\. Não mandei de novo para não repetir\./);
  // Open Holyrics failing, then "Montar outro".
  await p.answer('open_holyrics', { ok: false });
  await p.page.click('#mt-res-dir [data-acao="abrir-holyrics"]');
  await p.page.waitForFunction(() => document.querySelectorAll('#toasts .toast.warn').length === 1);
  assert.equal((await p.toasts()).at(-1).text, 'Não consegui abrir o Holyrics. Abra por fora.');
  await p.page.click('#mt-outro');
  assert.equal(await p.text('#mt-titulo'), 'Montar culto');
  assert.equal(await p.page.inputValue('#mt-colado'), '');
  assert.equal(await p.text('#mt-pill'), 'Holyrics: 120 músicas', 'the library count stays');
  await p.close();
});

test('"Voltar" keeps the input; the sending button waits for the answer', async () => {
  const p = await open();
  await pasteAndReview(p, 'minha liturgia');
  await p.page.click('#mt-voltar');
  assert.equal(await p.text('#mt-titulo'), 'Montar culto');
  assert.equal(await p.page.inputValue('#mt-colado'), 'minha liturgia');
  await pasteAndReview(p, 'minha liturgia');
  await p.page.click('#mt-painel [data-acao="tirar"]');
  await p.page.click('#mt-painel [data-acao="tirar"]');
  // A sending that has not answered yet.
  await p.page.evaluate(() => {
    const orig = window.__SAMBRIQUEL__.invoke;
    window.__SAMBRIQUEL__.invoke = (n, a) => (n === 'montar_enviar' ? new Promise((r) => { window.__soltar = () => r({ ok: true, projetor: 'holyrics', novos: 1, itens: 1, esperados: 1, conferido: true }); }) : orig(n, a));
  });
  await p.page.click('#mt-enviar');
  assert.equal(await p.text('#mt-enviar'), 'Enviando…');
  assert.equal(await sendDisabled(p), true);
  await p.page.evaluate(() => window.__soltar());
  await waitText(p, '#mt-res-esq', /1 item entrou no Holyrics/);
  await p.close();
});
