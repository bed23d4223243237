// The audio pickers that the settings page and the wizard's audio step share:
// the device list, the channel list and the per-channel meters.
import { S, esc, isVirtualInput } from './state.js';

const MAX_CHANNELS = 32;

export const levelPercent = (level) => Math.min(100, Math.max(0, Number(level) || 0) * 450);

// The sound server's list, as it answered.
export function takeDevices(devices) {
  S.devices = Array.isArray(devices) ? devices : [];
  S.devicesListed = true;
}

export function deviceByLabel(label) {
  return S.devices.find((d) => d.label === label) || null;
}

function optionFor(dev) {
  const n = Number(dev.channels) || 0;
  const text = String(dev.name ?? '') + (n > 2 ? ` (${n} canais)` : '');
  return `<option value="${esc(dev.label)}">${esc(text)}</option>`;
}

function group(label, devices) {
  return devices.length ? `<optgroup label="${esc(label)}">${devices.map(optionFor).join('')}</optgroup>` : '';
}

// Fills `select` with the default entry and the two groups of inputs; with
// `computerFirst` the computer's own sound comes first. Selects `chosen` when it
// is listed, else the default entry.
export function fillDevices(select, chosen, computerFirst = false) {
  const inputs = S.devices.filter((d) => d && d.kind === 'in');
  const virtual = inputs.filter(isVirtualInput);
  const real = inputs.filter((d) => !isVirtualInput(d));
  const computer = group('Som do computador — monitores das saídas', virtual);
  const html = computerFirst
    ? computer + group('Entradas', real)
    : group('Entradas — microfone / interface', real) + computer;
  select.innerHTML = '<option value="">Padrão do sistema (microfone)</option>' + html;
  const listed = inputs.some((d) => d.label === chosen);
  select.value = listed ? chosen : '';
}

export function channelCount(label) {
  const dev = deviceByLabel(label);
  return Math.max(2, Number(dev && dev.channels) || 0);
}

// "Todos (mistura)" and one entry per channel of the device; selects `chosen`
// (a number, or null for the mix) when the device has it.
export function fillChannels(select, label, chosen) {
  const n = channelCount(label);
  const shown = Math.min(n, MAX_CHANNELS);
  let html = '<option value="all">Todos (mistura)</option>';
  for (let i = 0; i < shown; i++) html += `<option value="${i}">Canal ${i + 1}</option>`;
  select.innerHTML = html;
  const k = chosen === null || chosen === undefined || chosen === '' ? NaN : Number(chosen);
  select.value = Number.isInteger(k) && k >= 0 && k < shown ? String(k) : 'all';
}

// Picks a channel as if the operator chose it in the list.
function pick(select, k) {
  select.value = String(k);
  select.dispatchEvent(new Event('change'));
}

function buildBars(box, select, count) {
  const bars = document.createElement('div');
  bars.className = 'meter-bars';
  for (let i = 0; i < count; i++) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'meter';
    b.title = `Usar o canal ${i + 1}`;
    b.innerHTML = `<span class="meter-track"><span class="meter-fill"></span></span><span class="meter-n">${i + 1}</span>`;
    b.addEventListener('click', () => pick(select, i));
    bars.append(b);
  }
  const line = document.createElement('div');
  line.className = 'meter-line';
  box.replaceChildren(bars, line);
  box.dataset.count = String(count);
  box.dataset.lineKey = '';
}

function drawLine(box, select, suggest) {
  const selected = select.value;
  const key = `${suggest}|${selected}`;
  if (box.dataset.lineKey === key) return;
  box.dataset.lineKey = key;
  const line = box.querySelector('.meter-line');
  if (suggest === null) {
    line.textContent = 'Peça para alguém cantar no microfone da voz: o canal que se mexer é o certo.';
    return;
  }
  const k = suggest + 1;
  if (selected === String(suggest)) {
    line.innerHTML = `✓ Usando o <b>Canal ${k}</b>, que é o que tem voz agora.`;
    return;
  }
  line.innerHTML = `<b>Canal ${k}</b> tem voz. <button type="button" class="btn tiny">Usar o canal ${k}</button>`;
  line.querySelector('button').addEventListener('click', () => pick(select, suggest));
}

// One `level` event drawn into the meters of `box` for the list `select`.
export function drawMeters(box, select, payload) {
  const channels = Array.isArray(payload.channels) ? payload.channels.slice(0, MAX_CHANNELS) : [];
  if (channels.length <= 2) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  if (box.dataset.count !== String(channels.length)) buildBars(box, select, channels.length);
  const s = Number.isInteger(payload.suggest) && payload.suggest >= 0 && payload.suggest < channels.length ? payload.suggest : null;
  const buttons = box.querySelectorAll('.meter');
  buttons.forEach((b, i) => {
    b.querySelector('.meter-fill').style.height = levelPercent(channels[i]) + '%';
    b.classList.toggle('sel', select.value === String(i));
    b.classList.toggle('voice', s === i);
  });
  drawLine(box, select, s);
}

export function hideMeters(box) {
  box.hidden = true;
}
