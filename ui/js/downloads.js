// What the settings say of the data packages the Bible moments need (the
// reading's and the citations' files): whether they are missing and what their
// download does about it. Shared by the live page and the wizard.
import { S } from './state.js';

export const PKG_NAME = { leitura: 'a leitura da Bíblia', citacao: 'as citações da pregação' };

export const pkgEntry = (pkg) => (S.settings.modelos && S.settings.modelos[pkg]) || {};

// Whether the package's files are known to be missing: nothing is known before the
// bootstrap, and nothing is promised then either.
export const pkgMissing = (pkg) => S.settings[pkg === 'leitura' ? 'leitura_pronta' : 'citacao_pronta'] === false;

// What the download does about a missing package: "vem" (it is under way, or tried again
// by itself), "falhou" (it gave up; asking again may bring the files) or "recusado" (the
// files cannot be checked, so they are never fetched: asking again changes nothing).
export function downloadCourse(pkg) {
  const m = pkgEntry(pkg);
  if (m.estado !== 'erro' || m.motivo === 'tenta_de_novo') return 'vem';
  return m.motivo === 'sem_digesto' ? 'recusado' : 'falhou';
}
