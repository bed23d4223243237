// The main window's page. The frame starts it; the other modules draw the pages.
import * as frame from './js/frame.js';
import * as page from './js/page.js';
import { hooks } from './js/hooks.js';
import { S, progName } from './js/state.js';
import { drawStatus } from './js/live.js';
import { check as micCheck } from './js/mic.js';
import * as settings from './js/settings.js';
import * as wizard from './js/wizard.js';
import { onLevel as wizardLevel } from './js/wizard-steps.js';
// The modules that only the ones above import, named here too: they are then fetched with
// the first ones instead of a round of loads later. They have all run by the time these
// lines are reached, so the order the modules run in is the same.
import './js/bridge.js';
import './js/audio-lists.js';
import './js/feed.js';
import './js/listening.js';
import './js/wizard-state.js';
import './js/downloads.js';

// Globals for the pages built by their own scripts (service builder, settings, wizard).
window.sbProjNome = progName;
window.Sambriquel = {
  onEvent: frame.onEvent,
  toast: page.toast,
  go: page.go,
  save: page.save,
  restart: page.restart,
  replaceProgramName: page.replaceProgramName,
  drawStatus, // after a change of program
  micCheck, // micCheck(forced) → whether listening is allowed
  hooks,
  boot: () => S.boot, // the bootstrap result, null until it arrives
};

settings.wire();
wizard.wire();
hooks.onLevel = (p) => {
  wizardLevel(p);
  settings.onLevel(p);
};

// "Montar culto" and its modules load on the page's first visit: the window's start does
// not wait for a page opened only to prepare a service. A load that failed reaches the
// log through the page's unhandled-rejection line, and the next visit tries again.
let montar = null;
hooks.openMontar = () => {
  montar ??= import('./montar.js').catch((e) => {
    montar = null;
    throw e;
  });
};

frame.start();
