// The light, dark and automatic themes, remembered in local storage.

const THEMES = ['auto', 'light', 'dark'];
const THEME_GLYPHS = { auto: '🌗', light: '☀️', dark: '🌙' };

function storedTheme() {
  try {
    return localStorage.getItem('zelvo-theme') || 'auto';
  } catch (e) {
    return 'auto';
  }
}

function applyTheme() {
  const theme = storedTheme();
  if (theme === 'auto') document.documentElement.removeAttribute('data-theme');
  else document.documentElement.setAttribute('data-theme', theme);
  $('#theme').textContent = Object.hasOwn(THEME_GLYPHS, theme) ? THEME_GLYPHS[theme] : '';
}

function nextTheme() {
  const i = THEMES.indexOf(storedTheme());
  const next = i < 0 ? 'auto' : THEMES[(i + 1) % THEMES.length];
  try {
    localStorage.setItem('zelvo-theme', next);
  } catch (e) {
    // Without storage the theme cannot be remembered.
  }
  applyTheme();
}
