// Places where the frame and the live page call into the pages that are built
// by their own scripts (Configurações, the first-run wizard). Each is a no-op
// until that script replaces it through window.Sambriquel.hooks.
export const hooks = {
  fillSettings() {}, // start-up: fill the settings page from S.settings
  openWizard(/* step: 0 for the first, or "holyrics" */) {},
  stopAudioTest() {}, // stop a running audio test (leaving Configurações, power)
  pressAudioTest() {}, // "Testar áudio" of the quiet warning, once the page is shown
  setLiveToggle(/* live */) {}, // mirror of the live page's mode switch
  drawBibleCard() {}, // the settings' Bible card, after a save or a leitura_corte
  onLevel(/* payload */) {}, // level events: wizard meter, settings meters
};
