// The page reaches the program only through the shell's bridge,
// window.__SAMBRIQUEL__ (see ui/README.md): named commands and the "zentivalo"
// event. This module waits for it and shapes every command's arguments.

const WAIT_LIMIT_MS = 5000;
const WAIT_STEP_MS = 50;

export let api = null;

const text = (v) => (v === null || v === undefined ? '' : String(v));

function makeApi(bridge) {
  const call = (name, args = {}) => bridge.invoke(name, args);
  return {
    call,
    bootstrap: () => call('bootstrap'),
    list_devices: () => call('list_devices'),
    save_settings: (patch) => call('save_settings', { patch }),
    baixar_modelos: () => call('baixar_modelos'),
    set_startup: (enabled) => call('set_startup', { enabled }),
    test_connection: (host, port, token, projetor) =>
      call('test_connection', {
        host: text(host), port: text(port), token: text(token), projetor: projetor || 'holyrics',
      }),
    start_preview: (device, channel) =>
      call('start_preview', {
        device: device ? device : null,
        channel: channel === null || channel === undefined || channel === '' ? null : String(channel),
      }),
    stop_preview: () => call('stop_preview'),
    power: (on) => call('power', { on }),
    mic_permission: () => call('mic_permission'),
    request_mic_permission: () => call('request_mic_permission'),
    open_mic_settings: () => call('open_mic_settings'),
    command: (what) => call('command', { what }),
    open_logs: () => call('open_logs'),
    send_logs_now: () => call('send_logs_now'),
    logs_status: () => call('logs_status'),
    ensaio_aviso: () => call('ensaio_aviso'),
    ensaio_continuar: () => call('ensaio_continuar'),
    marca_culto: (desdeMs) => call('marca_culto', { desdeMs }),
    log: (msg) => call('log_js', { msg: String(msg) }),
    open_holyrics: () => call('open_holyrics'),
    holyrics_discover: (port) => call('holyrics_discover', { port: text(port) }),
    propresenter_discover: (host) => call('propresenter_discover', { host: text(host) }),
    holyrics_probe: (host, port, token) =>
      call('holyrics_probe', { host: text(host), port: text(port), token: text(token) }),
    install_update: () => call('install_update'),
  };
}

// Resolves with the command wrapper once the bridge exists and the event
// listener is registered; fails after five seconds without a bridge.
export async function waitForBridge(onEvent) {
  const start = Date.now();
  for (;;) {
    const bridge = window.__SAMBRIQUEL__;
    if (bridge && typeof bridge.invoke === 'function' && typeof bridge.listen === 'function') {
      await bridge.listen('zentivalo', (e) => onEvent(e && e.payload));
      api = makeApi(bridge);
      return api;
    }
    if (Date.now() - start > WAIT_LIMIT_MS) throw new Error('ponte com o app não apareceu');
    await new Promise((r) => setTimeout(r, WAIT_STEP_MS));
  }
}

// A diagnostic line for the program's log; never fails the caller.
export function logLine(msg) {
  if (api) api.log(msg).catch(() => {});
}
