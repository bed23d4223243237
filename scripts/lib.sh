# Shared by scripts/run and scripts/test: run setup once per version of it.
ensure_setup() {
  local want
  want=$(sha256sum scripts/setup | cut -d' ' -f1)
  if [ ! -f build/.setup-done ] || [ "$(cat build/.setup-done)" != "$want" ]; then
    scripts/setup
  fi
}

# Configures with a configure preset, then builds a build preset of it (the same name
# unless given).
build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "${2:-$1}" -j "${JOBS:-$(nproc)}"
}
