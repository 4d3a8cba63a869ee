// Putting a list element's children in a wanted order with as few moves as it takes: the nodes
// that already stand in the wanted relative order (the longest increasing run of their old
// places) stay where they are, every other wanted node is moved once, and the children that are
// not wanted are taken out. Works on anything with the node methods it calls.

// Indices into `seq` of a longest strictly increasing subsequence of its values that are not
// negative (a negative value marks an entry that takes no part).
export function longestIncreasing(seq) {
  // tails[k]: the index of the smallest last value of an increasing run of length k + 1 so far.
  const tails = [];
  const prev = new Array(seq.length);
  for (let i = 0; i < seq.length; i++) {
    const v = seq[i];
    if (v < 0) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (seq[tails[mid]] < v) lo = mid + 1;
      else hi = mid;
    }
    prev[i] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = i;
  }
  const out = new Array(tails.length);
  for (let k = tails.length - 1, i = tails[k]; k >= 0; k--, i = prev[i]) out[k] = i;
  return out;
}

// Makes `want` (distinct nodes) the children of `parent`, in that order. Returns the number of
// nodes inserted or moved.
export function reconcile(parent, want) {
  // None of the wanted nodes is here yet (a first drawing, or every node new): the children go
  // and the wanted come in one insertion.
  if (parent.ownerDocument && want.every((node) => node.parentNode !== parent)) {
    const frag = parent.ownerDocument.createDocumentFragment();
    for (const node of want) frag.appendChild(node);
    parent.replaceChildren(frag);
    return want.length;
  }
  const token = {};
  for (const node of want) {
    node._want = token;
    node._at = -1;
  }
  let at = 0;
  for (let child = parent.firstChild; child;) {
    const next = child.nextSibling;
    if (child._want === token) child._at = at++;
    else parent.removeChild(child);
    child = next;
  }
  const seq = want.map((node) => node._at);
  const stay = longestIncreasing(seq);
  let k = stay.length - 1;
  let moved = 0;
  let anchor = null;
  for (let j = want.length - 1; j >= 0; j--) {
    const node = want[j];
    if (k >= 0 && stay[k] === j) k--;
    else {
      parent.insertBefore(node, anchor);
      moved++;
    }
    anchor = node;
  }
  return moved;
}
