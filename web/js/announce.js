// The page's one polite live region: a short spoken note of what an action did.
import { $ } from './dom.js';

let announced = '';

export function announce(msg) {
  // The same words twice in a row are news again: a trailing no-break space makes them differ.
  const words = msg === announced ? msg + '\u00a0' : msg;
  announced = words;
  $('#announce').textContent = words;
}
