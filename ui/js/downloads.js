// What the settings say of the data packages the Bible moments need (the
// reading's and the citations' files): whether they are missing, what their
// download does about it, and what does not work when they cannot come. Shared by
// the live page, the settings page and the wizard.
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

// What each package gives the operator, as "O Sambriquel não …" says it is missing.
const WHAT_IT_DOES = { leitura: 'acompanha a leitura da Bíblia', citacao: 'avisa das citações da pregação' };

// The packages whose files cannot come, in the operator's words: what does not work, why,
// and who can change that. The files are fetched only against the maker's digests, which
// whoever installs the program supplies.
export function notHereText(pkgs) {
  const what = pkgs.map((pkg) => WHAT_IT_DOES[pkg]).join(' nem ');
  return `O Sambriquel não ${what} nesta instalação: ela veio sem a lista oficial que confere os arquivos de que ele precisa. Quem instalou o Sambriquel pode acrescentar essa lista (veja “Local models” no README).`;
}

// The packages Bible following needs whose files are missing and cannot come.
export const refusedPackages = () => ['leitura', 'citacao'].filter((pkg) => pkgMissing(pkg) && downloadCourse(pkg) === 'recusado');
