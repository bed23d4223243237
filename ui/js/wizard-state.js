// The first-run wizard's page state and its main button, below both its frame
// (wizard.js) and its last steps (wizard-steps.js): the frame drives the steps,
// and the steps read where the wizard stands.
import { $ } from './state.js';

export const W = {
  open: false,
  step: 0,
  accepted: false, // true, false, or "skip" once the operator chose to go on anyway
};

export function mainButton(text) {
  $('wz-main').textContent = text;
}
