// "Montar culto": the input (PDF and pasted text), the library pill, the review
// list with its item states, the service filter and the sending, and the result.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, bootstrap, openPage } from './bridge-mock.mjs';
import { liturgyPdf, pdfImageOnly } from './pdf-feito.mjs';
import { BIB, analise, montarPage as abrir, waitText, rows, choosePdf, pasteAndReview, colarComTeclas } from './montar-fixtures.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

test('a two-page liturgy PDF is read line by line and analysed', async () => {
  const p = await abrir(env);
  assert.equal(await p.text('#mt-titulo'), 'Montar culto');
  assert.equal(await p.text('#mt-sub'), 'Mande a liturgia e o Sambriquel monta a lista no Holyrics.');
  assert.equal(await p.text('#mt-pill'), 'Holyrics: 120 músicas');
  await choosePdf(p, 'Liturgia.PDF', liturgyPdf(), '');
  await waitText(p, '#mt-arquivo', /Pronto para conferir/);
  assert.equal(await p.text('#mt-arquivo-nome'), 'Liturgia.PDF');
  assert.ok((await p.logs()).includes('montar: pdf 2 pág, 8 pedaços'));
  await p.page.click('#mt-conferir');
  const call = await p.waitForCall('montar_analisar');
  assert.equal(
    call.args.texto,
    'Liturgia do Culto\n19h00 | Prelúdio\nCântico 1 | Grandioso És Tu\nLeitura: Salmo 23\nOração\n\nCântico 2 | Castelo Forte\nBênção',
  );
  await waitText(p, '#mt-titulo', /Conferir a lista/);
  assert.equal(await p.text('#mt-sub'), 'Liturgia.PDF', 'the list came from the PDF');
  assert.deepEqual(await p.calls('montar_separar'), [], 'nothing was pasted');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a compressed PDF is read where streams cannot be walked with for-await', async () => {
  // The WebKit of the program's window has no async iteration on streams.
  const p = await abrir(env);
  await p.page.evaluate(() => {
    delete ReadableStream.prototype[Symbol.asyncIterator];
    delete ReadableStream.prototype.values;
  });
  await choosePdf(p, 'liturgia.pdf', liturgyPdf(true));
  await waitText(p, '#mt-arquivo', /Pronto para conferir|Não consegui/);
  assert.equal(await p.text('#mt-arquivo-estado'), 'Pronto para conferir', String(await p.logs()));
  await p.page.click('#mt-conferir');
  const call = await p.waitForCall('montar_analisar');
  assert.match(call.args.texto, /^Liturgia do Culto\n19h00 \| Prelúdio\n[^]*\n\nCântico 2 \| Castelo Forte\nBênção$/);
  await p.close();
});

test('files the page cannot read say so in the file box', async () => {
  const cases = [
    { name: 'scan.pdf', buffer: pdfImageOnly(), box: /Este PDF é uma foto \(escaneado\): não dá para ler o texto\. Cole o texto ao lado\./, log: 'montar: pdf 1 pág, 0 pedaços', conferir: 'Este PDF não tem texto. Cole o texto da liturgia.' },
    { name: 'quebrado.pdf', buffer: Buffer.from('%PDF-1.4\nnada aqui\n'), box: /Não consegui abrir este PDF\. Copie o texto dele e cole ao lado\./, log: /^montar: pdf falhou: /, conferir: 'Escolha o PDF ou cole o texto da liturgia.' },
  ];
  for (const c of cases) {
    const p = await abrir(env);
    await choosePdf(p, c.name, c.buffer);
    await waitText(p, '#mt-arquivo', c.box);
    assert.equal(await p.visible('#mt-arquivo-tirar'), true, c.name);
    const logs = await p.logs();
    assert.ok(logs.some((l) => (typeof c.log === 'string' ? l === c.log : c.log.test(l))), `${c.name}: ${logs}`);
    await p.page.click('#mt-conferir');
    await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
    assert.deepEqual(await p.toasts(), [{ text: c.conferir, kind: 'warn' }], c.name);
    assert.deepEqual(await p.calls('montar_analisar'), [], c.name);
    await p.page.click('#mt-arquivo-tirar');
    assert.equal(await p.visible('#mt-arquivo'), false);
    assert.equal(await p.page.$eval('#mt-file', (e) => e.files.length), 0, 'the file chooser is cleared');
    await p.close();
  }
});

test('only PDF files are taken, by name or by type', async () => {
  const p = await abrir(env);
  await choosePdf(p, 'liturgia.docx', Buffer.from('x'), 'application/msword');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await p.toasts(), [{ text: 'Escolha um arquivo PDF.', kind: 'warn' }]);
  assert.equal(await p.visible('#mt-arquivo'), false);
  await choosePdf(p, 'sem-extensao', liturgyPdf(), 'application/pdf');
  await waitText(p, '#mt-arquivo', /Pronto para conferir/);
  await p.close();
});

test('a dropped PDF is opened like a chosen one', async () => {
  const p = await abrir(env);
  const bytes = [...liturgyPdf()];
  await p.page.evaluate((b) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(b)], 'culto.pdf', { type: 'application/pdf' }));
    const drop = document.getElementById('mt-drop');
    drop.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    window.__over = drop.classList.contains('over');
    drop.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, bytes);
  assert.equal(await p.page.evaluate(() => window.__over), true, 'the drop zone lights up');
  await waitText(p, '#mt-arquivo', /Pronto para conferir/);
  assert.equal(await p.page.$eval('#mt-drop', (e) => e.classList.contains('over')), false);
  await p.close();
});

// The bound is the program's (the bootstrap's montar_max_caracteres), counted in
// characters as the program counts them: an emoji is one, though two UTF-16 units.
test('a text beyond the program\'s bound is refused before any command and stays in its box', async () => {
  const p = await abrir(env, {}, { boot: bootstrap({ montar_max_caracteres: 100 }) });
  const limite = (n) => p.page.evaluate((m) => { window.Sambriquel.boot().montar_max_caracteres = m; }, n);
  await choosePdf(p, 'liturgia.pdf', liturgyPdf());
  await waitText(p, '#mt-arquivo', /texto demais/);
  assert.equal(await p.text('#mt-arquivo-estado'), 'Este PDF tem texto demais: 121 caracteres, e o Montar culto lê até 100. Use o PDF só da liturgia.');
  assert.equal(await p.visible('#mt-arquivo-tirar'), true);
  const cases = [
    { max: 100, texto: '🎵'.repeat(50) + 'a'.repeat(51), erro: 'Texto grande demais: 101 caracteres, e o Montar culto lê até 100. Cole só a liturgia e os textos do culto.' },
    { max: 1000, texto: 'a'.repeat(1001), erro: 'Texto grande demais: 1.001 caracteres, e o Montar culto lê até 1.000. Cole só a liturgia e os textos do culto.' },
  ];
  for (const c of cases) {
    await limite(c.max);
    await p.page.fill('#mt-colado', c.texto);
    await p.page.click('#mt-conferir');
    await waitText(p, '#mt-erro', /grande demais/);
    assert.equal(await p.text('#mt-erro'), c.erro);
    assert.equal(await p.page.inputValue('#mt-colado'), c.texto, 'the text stays');
  }
  assert.deepEqual(await p.calls('montar_separar'), []);
  assert.deepEqual(await p.calls('montar_analisar'), []);
  await limite(100);
  const cabe = '🎵'.repeat(50) + 'a'.repeat(50);
  await pasteAndReview(p, cabe);
  assert.deepEqual((await p.calls('montar_separar')).map((c) => c.args), [{ colado: cabe }]);
  // The texts pasted in "Adicionar texto" go by the same bound.
  await p.page.click('#mt-rodape [data-acao="novo-texto"]');
  await p.page.fill('#mt-novo-area', 'b'.repeat(101));
  await p.page.click('#mt-painel [data-acao="ler-texto"]');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast.warn'));
  assert.equal((await p.toasts()).at(-1).text, 'Texto grande demais: 101 caracteres, e o Montar culto lê até 100. Cole só a liturgia e os textos do culto.');
  assert.equal(await p.page.inputValue('#mt-novo-area'), 'b'.repeat(101));
  assert.equal((await p.calls('montar_separar')).length, 1);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// A paste is judged as it comes, on what the box would then hold, composed: one past the
// bound never enters the box, which keeps its text, and stays on the clipboard.
test('a paste past the bound is refused as it comes; one that fits goes in', async () => {
  const p = await abrir(env, {}, { boot: bootstrap({ montar_max_caracteres: 100 }) });
  const erro = (n) => `Texto grande demais: ${n} caracteres, e o Montar culto lê até 100. Cole só a liturgia e os textos do culto.`;
  const nfd = (s) => s.normalize('NFD');
  const cases = [
    { nome: 'too long for an empty box', antes: '', colado: 'a'.repeat(101), erro: erro(101) },
    { nome: 'too long beside what the box holds', antes: 'x'.repeat(60), colado: 'b'.repeat(41), erro: erro(101) },
    { nome: 'decomposed accents counted composed, past the bound', antes: 'x'.repeat(50), colado: nfd('ã'.repeat(51)), erro: erro(101) },
    { nome: 'a huge paste', antes: 'Culto', colado: 'Cântico 1 | Grandioso\n'.repeat(200000), erro: erro('4.400.005') },
    { nome: 'fits over a selection', antes: 'x'.repeat(60), sel: [0, 20], colado: 'b'.repeat(60), depois: 'b'.repeat(60) + 'x'.repeat(40) },
    { nome: 'fits once composed', antes: '', colado: nfd('É'.repeat(60)), depois: 'É'.repeat(60) },
    { nome: 'a composed paste goes in as it is', antes: 'Culto ', colado: 'Cântico 1 | Grandioso És Tu', depois: 'Culto Cântico 1 | Grandioso És Tu' },
  ];
  for (const c of cases) {
    await p.page.fill('#mt-colado', c.antes);
    await p.page.$eval('#mt-erro', (e) => { e.innerHTML = ''; });
    const gasto = await colarComTeclas(p, '#mt-colado', c.colado, c.sel);
    if (c.erro) {
      assert.equal(await p.text('#mt-erro'), c.erro, c.nome);
      assert.equal(await p.page.inputValue('#mt-colado'), c.antes, `${c.nome}: the box keeps what it held`);
      assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), c.colado, `${c.nome}: nothing lost`);
      assert.ok(gasto < 5000, `${c.nome}: refused in ${gasto} ms`);
    } else {
      assert.equal(await p.page.inputValue('#mt-colado'), c.depois, c.nome);
      assert.equal(await p.text('#mt-erro'), '', c.nome);
    }
  }
  // The note goes once a paste makes the box fit again.
  await p.page.fill('#mt-colado', '');
  await colarComTeclas(p, '#mt-colado', 'a'.repeat(101));
  assert.equal(await p.text('#mt-erro'), erro(101));
  await colarComTeclas(p, '#mt-colado', 'a'.repeat(100));
  assert.equal(await p.text('#mt-erro'), '');
  assert.deepEqual(await p.calls('montar_separar'), []);
  // The texts pasted in the panel go by the same bound, said in a toast.
  await pasteAndReview(p, 'Cântico 1 | Grandioso');
  await p.page.click('#mt-rodape [data-acao="novo-texto"]');
  await colarComTeclas(p, '#mt-novo-area', 'c'.repeat(101));
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast.warn'));
  assert.deepEqual((await p.toasts()).at(-1), { text: erro(101), kind: 'warn' });
  assert.equal(await p.page.inputValue('#mt-novo-area'), '');
  await colarComTeclas(p, '#mt-novo-area', nfd('Oração pela família'));
  assert.equal(await p.page.inputValue('#mt-novo-area'), 'Oração pela família');
  assert.deepEqual(p.errors, []);
  await p.close();
});

// Decomposed accents (a letter and a combining mark) are composed where the text comes in,
// so the commands get the same text as for the liturgy written with whole letters.
test('decomposed text goes to the commands composed, however it came in', async () => {
  const liturgia = 'Cântico 1 | Grandioso És Tu\nLeitura: Salmo 23\nOração\nBênção';
  const cases = [
    { nome: 'pasted', entra: (p) => colarComTeclas(p, '#mt-colado', liturgia.normalize('NFD')), comando: 'montar_separar', arg: (a) => a.colado },
    { nome: 'typed or dropped', entra: (p) => p.page.fill('#mt-colado', liturgia.normalize('NFD')), comando: 'montar_separar', arg: (a) => a.colado },
    { nome: 'composed already', entra: (p) => p.page.fill('#mt-colado', liturgia), comando: 'montar_separar', arg: (a) => a.colado },
    { nome: 'from a PDF whose accents are marks', entra: (p) => choosePdf(p, 'l.pdf', liturgyPdf(false, true)), comando: 'montar_analisar', arg: (a) => a.texto },
  ];
  const pdfComposto = 'Liturgia do Culto\n19h00 | Prelúdio\nCântico 1 | Grandioso És Tu\nLeitura: Salmo 23\nOração\n\nCântico 2 | Castelo Forte\nBênção';
  for (const c of cases) {
    const p = await abrir(env);
    await c.entra(p);
    if (c.comando === 'montar_analisar') await waitText(p, '#mt-arquivo', /Pronto para conferir/);
    await p.page.click('#mt-conferir');
    const call = await p.waitForCall(c.comando);
    assert.equal(c.arg(call.args), c.comando === 'montar_analisar' ? pdfComposto : liturgia, c.nome);
    await p.close();
  }
});

test('nothing to read: a warning and no command', async () => {
  const p = await abrir(env);
  await p.page.fill('#mt-colado', '   \n ');
  await p.page.click('#mt-conferir');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await p.toasts(), [{ text: 'Escolha o PDF ou cole o texto da liturgia.', kind: 'warn' }]);
  assert.deepEqual(await p.calls('montar_separar'), []);
  await p.close();
});

// The pill says "sem resposta" only when nothing answered: a reply that was refused or
// could not be read (404, 204, {}, too large, too slow) is said as the note under it says it.
test('a library that cannot be read stops the analysis, and the pill says what the note says', async () => {
  const naoLida = 'Não consegui ler a biblioteca de músicas do Holyrics. Tente de novo; se continuar, confira a conexão em Configurações.';
  const cases = [
    { answer: { ok: false, kind: 'permission', faltam: ['GetSongs'], pedido: 'pending' }, pill: 'Holyrics: falta permissão', note: /O Holyrics precisa deixar\.\s*No Holyrics, clique em Permitir na janela que apareceu e depois em Tentar de novo\./ },
    { answer: { ok: false, kind: 'offline', error: 'O Holyrics não respondeu.' }, pill: 'Holyrics sem resposta', note: /O Holyrics não respondeu\./ },
    { answer: { __reject: 'canal fechado' }, pill: 'Holyrics sem resposta', note: /Não consegui falar com o projetor\./, log: 'montar: biblioteca: canal fechado' },
    { answer: { ok: false, kind: 'api', error: naoLida }, pill: 'Holyrics: biblioteca não lida', note: /Não consegui ler a biblioteca de músicas do Holyrics\./ },
    { answer: { ok: false, kind: 'api', error: 'A biblioteca de músicas do Holyrics veio grande demais: o Sambriquel não lê uma resposta desse tamanho.' }, pill: 'Holyrics: biblioteca não lida', note: /veio grande demais/ },
    { answer: { ok: false, kind: 'token', error: 'O token do Holyrics não vale mais. Confira em Configurações.' }, pill: 'Holyrics: token recusado', note: /O token do Holyrics não vale mais\./ },
    // A reply that began and did not finish in time: the program is there, slow.
    { answer: { ok: false, kind: 'offline', lenta: true, error: 'A biblioteca de músicas do Holyrics não chegou inteira a tempo: o Holyrics está respondendo devagar demais.' }, pill: 'Holyrics: respondendo devagar', note: /respondendo devagar demais/ },
    // A failure of a kind the page does not know yet is still not silence.
    { answer: { ok: false, kind: 'lento', error: 'O Holyrics respondeu devagar demais.' }, pill: 'Holyrics: biblioteca não lida', note: /devagar demais/ },
  ];
  for (const c of cases) {
    const p = await abrir(env, { montar_biblioteca: c.answer });
    await p.page.waitForFunction(() => !/^Lendo/.test(document.querySelector('#mt-pill').textContent) && document.querySelector('#mt-erro').textContent);
    assert.equal(await p.text('#mt-pill'), c.pill, JSON.stringify(c.answer));
    assert.match(await p.page.getAttribute('#mt-pill', 'class'), /red/);
    assert.match(await p.text('#mt-erro'), c.note);
    if (c.log) assert.ok((await p.logs()).includes(c.log));
    // Conferring reads the library again first, and does not analyse without it.
    await p.page.fill('#mt-colado', 'Cântico 1 | Grandioso');
    await p.page.click('#mt-conferir');
    await p.page.waitForFunction(() => !document.querySelector('#mt-conferir').disabled);
    assert.equal((await p.calls('montar_biblioteca')).length, 2);
    assert.deepEqual(await p.calls('montar_separar'), []);
    await p.answer('montar_biblioteca', { ok: true, musicas: 7, projetor: 'holyrics' });
    await p.page.click('#mt-erro button');
    await waitText(p, '#mt-pill', /Holyrics: 7 músicas/);
    assert.equal(await p.text('#mt-erro'), '');
    await p.close();
  }
});

test('the window is ready before the service builder loads; its first visit loads it and reads the library once', async () => {
  const p = await openPage(env, 'index.html', { answers: { montar_biblioteca: BIB } });
  const loaded = () => p.page.evaluate(() => performance.getEntriesByType('resource').map((r) => new URL(r.name).pathname).filter((n) => /montar/.test(n)));
  assert.deepEqual(await loaded(), []);
  assert.equal(await p.page.$eval('#view-montar', (v) => v.childElementCount), 0);
  await p.page.click('.nav-btn[data-view="montar"]');
  await waitText(p, '#mt-pill', /^Holyrics: 120 músicas$/);
  assert.equal(await p.visible('#mt-tela1'), true);
  assert.equal((await p.calls('montar_biblioteca')).length, 1);
  assert.ok((await loaded()).includes('/montar.js'));
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('each visit to the input reads the library again; a ProPresenter library renames the page', async () => {
  const p = await abrir(env, { montar_biblioteca: { ok: true, musicas: 3, projetor: 'propresenter' } });
  await waitText(p, '#mt-sub', /ProPresenter/);
  assert.equal(await p.text('#mt-pill'), 'ProPresenter: 3 músicas');
  assert.equal(await p.visible('#mt-beta'), true);
  await p.page.click('.nav-btn[data-view="live"]');
  await p.page.click('.nav-btn[data-view="montar"]');
  await p.page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === 'montar_biblioteca').length === 2);
  await p.close();
});

// Switching the program in Configurações, from the input and from the review: the
// library shown is the new program's when Montar culto is seen again.
for (const tela of ['input', 'review']) {
  test(`a change of program in Configurações reads the library again (from the ${tela})`, async () => {
    const p = await abrir(env, { montar_biblioteca: { ok: true, musicas: 14, projetor: 'holyrics' } });
    await waitText(p, '#mt-pill', /^Holyrics: 14 músicas$/);
    if (tela === 'review') await pasteAndReview(p);
    await p.answer('montar_biblioteca', { ok: true, musicas: 3, projetor: 'propresenter' });
    await p.page.click('.nav-btn[data-view="settings"]');
    await p.page.click('#s-prog button[data-prog="propresenter"]');
    await p.waitForCall('save_settings');
    await p.page.click('.nav-btn[data-view="montar"]');
    await waitText(p, '#mt-pill', /^ProPresenter: 3 músicas$/);
    assert.match(await p.text('#mt-sub'), /ProPresenter/);
    if (tela === 'review') {
      // the songs were found in Holyrics' library: the input again, as it was, to check anew
      assert.equal(await p.visible('#mt-tela1'), true);
      assert.notEqual(await p.page.inputValue('#mt-colado'), '');
      assert.equal(await p.text('#mt-erro'), 'Agora o programa é o ProPresenter. Clique em Conferir a lista de novo para achar as músicas na biblioteca dele.');
    }
    await p.close();
  });
}

test('a library that cannot be read still names the program in the settings', async () => {
  const p = await abrir(env, { montar_biblioteca: { ok: true, musicas: 3, projetor: 'propresenter' } }, { boot: bootstrap({}, { projetor: 'propresenter', port: 50001 }) });
  await waitText(p, '#mt-pill', /^ProPresenter: 3 músicas$/);
  await p.answer('montar_biblioteca', { ok: false, kind: 'offline', error: 'O Holyrics não respondeu.' });
  await p.page.click('.nav-btn[data-view="settings"]');
  await p.page.click('#s-prog button[data-prog="holyrics"]');
  await p.waitForCall('save_settings');
  await p.page.click('.nav-btn[data-view="montar"]');
  await waitText(p, '#mt-pill', /sem resposta/);
  assert.equal(await p.text('#mt-pill'), 'Holyrics sem resposta');
  assert.equal(await p.text('#mt-sub'), 'Mande a liturgia e o Sambriquel monta a lista no Holyrics.');
  assert.equal(await p.visible('#mt-beta'), false);
  assert.match(await p.text('#mt-erro'), /O Holyrics não respondeu\./);
  await p.close();
});

test('a pasted liturgy wins over the PDF, and its text blocks are prepared', async () => {
  const p = await abrir(env, {
    montar_separar: { liturgia: 'Cântico 1 | Grandioso', textos: ['Avisos da semana\nCulto de oração quarta'] },
    montar_textos: { textos: [{ titulo: 'Avisos', tipo: 'avisos', texto: 'x', formato: 'unico', slides: ['Culto de oração quarta'], linha: null, parte: 1, fundo: null }], fundos: [], fundos_motivo: '' },
  });
  await choosePdf(p, 'liturgia.pdf', liturgyPdf());
  await waitText(p, '#mt-arquivo', /Pronto/);
  await pasteAndReview(p, '  colado  ');
  assert.deepEqual((await p.calls('montar_separar')).map((c) => c.args), [{ colado: 'colado' }]);
  assert.deepEqual((await p.calls('montar_analisar')).map((c) => c.args), [{ texto: 'Cântico 1 | Grandioso' }]);
  const textos = await p.calls('montar_textos');
  assert.deepEqual(textos.map((c) => c.args), [{ blocos: ['Avisos da semana\nCulto de oração quarta'], partes: analise().partes, prontos: [] }]);
  assert.equal(await p.text('#mt-sub'), 'Confira antes de enviar.', 'the PDF was forgotten');
  assert.equal(await p.visible('#mt-arquivo'), false);
  assert.ok((await p.logs()).includes('montar: textos: avisos/1 · fundos 0 '));
  // The text of part 1 (Palavra, line 5, the last part) goes at line 5.9: before the reading at 6.
  assert.deepEqual(await rows(p), [
    'Adoração',
    '♪ Grandioso És Tu Hinário ✓ Achei',
    '♪ Castelo Forte No texto: “Castelo Forte” Confira',
    'Palavra',
    '📄 Avisos 1 slide · fundo padrão Confira',
    '📖 Salmos 23 Leitura',
    '♪ Canção Desconhecida Não está na biblioteca do Holyrics Não achei',
  ]);
  await p.close();
});

test('an empty analysis stays on the input with a warning; a failing one toasts', async () => {
  const p = await abrir(env, { montar_analisar: { itens: [], cultos: [], partes: [], textos: [] } });
  await p.page.fill('#mt-colado', 'bom dia');
  await p.page.click('#mt-conferir');
  await waitText(p, '#mt-erro', /Não achei músicas, leituras nem textos nesse material\. Confira se é a liturgia do culto\./);
  assert.equal(await p.text('#mt-titulo'), 'Montar culto');
  await p.answer('montar_analisar', { __reject: 'analisador caiu' });
  await p.page.click('#mt-conferir');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast.err'));
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Não consegui ler a liturgia. Tente de novo.', kind: 'err' });
  assert.ok((await p.logs()).includes('montar: analisar: analisador caiu'));
  assert.equal(await p.page.$eval('#mt-conferir', (b) => b.disabled), false, 'the button comes back');
  await p.close();
});
