// The microphone-permission card: without the permission the system hands the
// program silence and reports nothing, so the page asks and explains.
import { S, $ } from './state.js';
import { api } from './bridge.js';
import { toast } from './page.js';

export const allowed = (state) => state === 'granted' || state === 'unknown';

const CARDS = {
  undetermined: {
    title: 'Permita que o Sambriquel ouça o louvor',
    body: '<p>Para passar os slides, o Sambriquel precisa ouvir a voz, venha ela de um microfone, da mesa de som ou do som que já toca no computador. O sistema vai perguntar se pode: clique em <b>Permitir</b>.</p><p class="small">O áudio é processado no próprio computador.</p>',
    main: 'Permitir microfone',
    done: false,
  },
  restricted: {
    title: 'O microfone está bloqueado neste computador',
    body: '<p>Uma regra do computador (da empresa ou da escola) impede os programas de usar o microfone. Peça a quem administra este computador para liberar o Sambriquel.</p>',
    main: 'Abrir ajustes do sistema',
    done: true,
  },
  denied: {
    title: 'O sistema está bloqueando o microfone do Sambriquel',
    body: '<p>Assim ele não ouve nada, mesmo com a interface ou a mesa funcionando em outros programas. Para liberar:</p><ol><li>Abra os ajustes do sistema, na parte de <b>Privacidade › Microfone</b>.</li><li>Ative o <b>Sambriquel</b> na lista.</li><li>Volte aqui e clique em <b>Já liberei</b>.</li></ol><p class="small">Se o Sambriquel já estiver ativado, desative e ative de novo. Isso pode ser preciso depois de uma atualização.</p>',
    main: 'Abrir ajustes do sistema',
    done: true,
  },
};

let cardState = null;

export function showCard(state) {
  const c = Object.hasOwn(CARDS, state) ? CARDS[state] : CARDS.denied;
  cardState = state;
  $('mic-title').textContent = c.title;
  $('mic-body').innerHTML = c.body;
  $('mic-main').textContent = c.main;
  $('mic-done').hidden = !c.done;
  $('mic-card').hidden = false;
}

function hideCard() {
  $('mic-card').hidden = true;
  cardState = null;
}

// Asks the permission state; gives whether listening is allowed. A forced check
// shows the card even after "Agora não".
export async function check(forced) {
  let state;
  try {
    state = await api.mic_permission();
  } catch {
    state = 'unknown';
  }
  const previous = S.mic;
  S.mic = state;
  if (allowed(state)) {
    hideCard();
    if (previous && !allowed(previous)) {
      // The capture opened while blocked received only silence: open it again.
      if (S.on) {
        await api.power(false).catch(() => {});
        await api.power(true).catch(() => {});
      }
      toast('Microfone liberado.', 'ok');
    }
    return true;
  }
  if (forced || !S.micDismissed) showCard(state);
  return false;
}

async function onMain() {
  if (cardState !== 'undetermined') {
    api.open_mic_settings().catch(() => {});
    return;
  }
  let answer;
  try {
    answer = await api.request_mic_permission();
  } catch {
    answer = 'denied';
  }
  if (answer === 'granted') {
    S.mic = 'undetermined'; // so that the check sees the change and says so
    await check(true);
    return;
  }
  const state = answer === 'undetermined' ? 'denied' : answer;
  S.mic = state;
  showCard(state);
}

async function onDone() {
  if (!(await check(true))) toast('Ainda bloqueado. Confira o ajuste; se já estiver ativado, desative e ative de novo.', 'warn');
}

export function wire() {
  $('mic-main').addEventListener('click', () => api && onMain());
  $('mic-done').addEventListener('click', () => api && onDone());
  $('mic-later').addEventListener('click', () => {
    S.micDismissed = true;
    hideCard();
  });
  window.addEventListener('focus', () => {
    if (api && S.mic && !allowed(S.mic)) check(false);
  });
}
