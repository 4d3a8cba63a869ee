// The light, dark and automatic themes, remembered in local storage.
import { $ } from './dom.js';

const THEMES = ['auto', 'light', 'dark'];
const THEME_GLYPHS = { auto: '🌗', light: '☀️', dark: '🌙' };
// The theme button says which theme is on; a value outside the cycle lets the system decide.
const THEME_NAMES = { auto: '테마: 자동 (시스템 설정)', light: '테마: 밝게', dark: '테마: 어둡게' };

function storedTheme() {
  try {
    return localStorage.getItem('zelvo-theme') || 'auto';
  } catch (e) {
    return 'auto';
  }
}

export function applyTheme() {
  const theme = storedTheme();
  if (theme === 'auto') document.documentElement.removeAttribute('data-theme');
  else document.documentElement.setAttribute('data-theme', theme);
  const known = Object.hasOwn(THEME_GLYPHS, theme);
  $('#theme').textContent = known ? THEME_GLYPHS[theme] : '';
  const name = known ? THEME_NAMES[theme] : THEME_NAMES.auto;
  $('#theme').title = name;
  $('#theme').setAttribute('aria-label', name);
}

// The single-key shortcuts (n, /) can be turned off (WCAG 2.1.4), remembered like the theme.
export function shortcutsOn() {
  try {
    return localStorage.getItem('zelvo-shortcuts') !== 'off';
  } catch (e) {
    return true;
  }
}

export function applyShortcuts() {
  const on = shortcutsOn();
  $('#keys').setAttribute('aria-checked', String(on));
  $('#keystate').textContent = on ? ' 켜짐' : ' 꺼짐';
}

export function toggleShortcuts() {
  try {
    localStorage.setItem('zelvo-shortcuts', shortcutsOn() ? 'off' : 'on');
  } catch (e) {
    // Without storage the setting cannot be kept.
  }
  applyShortcuts();
}

export function nextTheme() {
  const i = THEMES.indexOf(storedTheme());
  const next = i < 0 ? 'auto' : THEMES[(i + 1) % THEMES.length];
  try {
    localStorage.setItem('zelvo-theme', next);
  } catch (e) {
    // Without storage the theme cannot be remembered.
  }
  applyTheme();
}
