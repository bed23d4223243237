// Places where a module calls up into a page above it: the frame and the
// shared page services into the pages built by their own scripts
// (Configurações, the first-run wizard), and a save into the live page. Each
// is a no-op until that page's script replaces it (the pages' wire(), or
// through window.Sambriquel.hooks).
export const hooks = {
  fillSettings() {}, // start-up: fill the settings page from S.settings
  fillAudio() {}, // the settings' audio pickers, once the device list has come
  openWizard(/* step: 0 for the first, or "holyrics" */) {},
  stopAudioTest() {}, // stop a running audio test (leaving Configurações, power)
  pressAudioTest() {}, // "Testar áudio" of the quiet warning, once the page is shown
  setLiveToggle(/* live */) {}, // mirror of the live page's mode switch
  drawLiveControls() {}, // after a save: the live page's mode controls, moments and notices
  drawLiveStatus() {}, // after a change of program: the live page's whole status, which names it
  drawBibleCard() {}, // the settings' Bible card, after a save or a leitura_corte
  onLevel(/* payload */) {}, // level events: wizard meter, settings meters
  openMontar() {}, // each visit to "Montar culto": its modules load on the first
};
