// The microphone-permission card and the help page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, bootstrap } from './bridge-mock.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const withMic = (mic, answers = {}) => openPage(env, 'index.html', { boot: bootstrap({ mic }), answers: { mic_permission: mic, ...answers } });

const CARD_CASES = [
  ['undetermined', 'Permita que o Sambriquel ouça o louvor', 'Permitir microfone', false, /clique em Permitir\.\s+O áudio é processado no próprio computador\./],
  ['restricted', 'O microfone está bloqueado neste computador', 'Abrir ajustes do sistema', true, /Peça a quem administra este computador para liberar o Sambriquel\./],
  ['denied', 'O sistema está bloqueando o microfone do Sambriquel', 'Abrir ajustes do sistema', true, /Abra os ajustes do sistema, na parte de Privacidade › Microfone\.\s+Ative o Sambriquel na lista\.\s+Volte aqui e clique em Já liberei\./],
];

test('the start-up state shows the card for it at once', async () => {
  for (const [mic, title, main, done, body] of CARD_CASES) {
    const p = await withMic(mic);
    assert.equal(await p.visible('#mic-card'), true, mic);
    assert.equal(await p.text('#mic-title'), title);
    assert.equal(await p.text('#mic-main'), main);
    assert.equal(await p.visible('#mic-done'), done, mic);
    assert.match(await p.text('#mic-body'), body);
    assert.doesNotMatch(await p.text('#mic-card'), /\bMac\b|BlackHole/, mic);
    assert.deepEqual(await p.calls('mic_permission'), [], 'the bootstrap state is used as it is');
    await p.close();
  }
  for (const mic of ['granted', 'unknown']) {
    const p = await withMic(mic);
    assert.equal(await p.visible('#mic-card'), false, mic);
    await p.close();
  }
});

test('"Agora não" hides the card; switching on checks again and shows it', async () => {
  const p = await withMic('denied');
  await p.page.click('#mic-later');
  assert.equal(await p.visible('#mic-card'), false);
  await p.emit({ type: 'power', on: true });
  await p.waitForCall('mic_permission');
  await p.page.waitForSelector('#mic-card:not([hidden])');
  await p.close();
});

test('coming back with the permission given hides the card, says so and reopens the capture', async () => {
  const p = await withMic('denied');
  await p.page.click('#mic-later');
  await p.emit({ type: 'power', on: true });
  await p.page.waitForSelector('#mic-card:not([hidden])');
  await p.page.click('#mic-later');
  await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await p.settle();
  assert.equal(await p.visible('#mic-card'), false, 'a check on focus keeps the dismissal');
  await p.answer('mic_permission', 'granted');
  await p.clearCalls();
  await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await p.waitForCall('power', (a) => a.on === true);
  assert.deepEqual((await p.calls()).map((c) => [c.name, c.args]), [['mic_permission', {}], ['power', { on: false }], ['power', { on: true }]]);
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Microfone liberado.', kind: 'ok' });
  await p.clearCalls();
  await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await p.settle();
  assert.deepEqual(await p.calls(), [], 'no check on focus once allowed');
  await p.close();
});

const REQUEST_CASES = [
  ['denied', 'O sistema está bloqueando o microfone do Sambriquel'],
  ['undetermined', 'O sistema está bloqueando o microfone do Sambriquel'],
  ['restricted', 'O microfone está bloqueado neste computador'],
];

test('"Permitir microfone" refused shows the card for the refusal', async () => {
  for (const [answer, title] of REQUEST_CASES) {
    const p = await withMic('undetermined', { request_mic_permission: answer });
    await p.page.click('#mic-main');
    await p.waitForCall('request_mic_permission');
    await p.settle();
    assert.equal(await p.text('#mic-title'), title, answer);
    assert.equal(await p.visible('#mic-done'), true);
    await p.close();
  }
});

test('"Permitir microfone" granted hides the card and says so', async () => {
  const p = await withMic('undetermined', { request_mic_permission: 'granted' });
  await p.answer('mic_permission', 'granted');
  await p.page.click('#mic-main');
  await p.waitForCall('mic_permission');
  await p.settle();
  assert.equal(await p.visible('#mic-card'), false);
  assert.deepEqual(await p.toasts(), [{ text: 'Microfone liberado.', kind: 'ok' }]);
  assert.deepEqual(await p.calls('power'), [], 'nothing to reopen while off');
  await p.close();
});

test('the main button of a blocked microphone opens the system settings; "Já liberei" still blocked warns', async () => {
  const p = await withMic('denied');
  await p.page.click('#mic-main');
  await p.waitForCall('open_mic_settings');
  await p.page.click('#mic-done');
  await p.waitForCall('mic_permission');
  await p.settle();
  assert.equal(await p.visible('#mic-card'), true);
  assert.deepEqual(await p.toasts(), [{ text: 'Ainda bloqueado. Confira o ajuste; se já estiver ativado, desative e ative de novo.', kind: 'warn' }]);
  await p.close();
});

test('a failing permission check counts as allowed', async () => {
  const p = await withMic('denied', { mic_permission: { __reject: 'sem plugin' } });
  await p.page.click('#mic-done');
  await p.waitForCall('mic_permission');
  await p.settle();
  assert.equal(await p.visible('#mic-card'), false);
  await p.close();
});

test('"Conferir permissão" with the permission granted points at the input settings', async () => {
  const p = await withMic('granted');
  await p.page.evaluate(() => { document.getElementById('warn-silence').hidden = false; });
  await p.page.click('#silence-perm');
  await p.waitForCall('mic_permission');
  await p.settle();
  assert.deepEqual(await p.toasts(), [{ text: 'O sistema está liberando o microfone. Confira a entrada e o canal em Configurações.', kind: 'warn' }]);
  await p.close();
});

test('the help page shows its four cards and opens the log folder', async () => {
  const p = await withMic('granted');
  await p.page.click('.nav-btn:has-text("Ajuda")');
  const titles = await p.page.$$eval('#view-help h3', (h) => h.map((e) => e.textContent));
  assert.deepEqual(titles, ['Atalhos de teclado', 'Como funciona', 'Áudio na igreja', 'Problemas comuns']);
  const rows = await p.page.$$eval('#view-help .key-row', (r) => r.map((e) => [...e.querySelectorAll('kbd')].map((k) => k.textContent).join('+') + ' ' + e.lastElementChild.textContent));
  assert.deepEqual(rows, ['Ctrl+Shift+→ Próximo slide', 'Ctrl+Shift+← Slide anterior', 'Ctrl+Shift+Espaço Pausar / retomar o automático']);
  // Linux desktops write the key as "Ctrl", on every page of the window
  const caps = await p.page.$$eval('kbd', (k) => k.map((e) => e.textContent));
  assert.ok(caps.includes('Ctrl') && !caps.includes('Control'), caps.join(' '));
  await p.page.click('#help-logs');
  await p.waitForCall('open_logs');
  await p.close();
});
