// The values the server writes into the page as it serves it. Each placeholder stands here once,
// as it is, and the server replaces it with a JSON string: this module alone reads them.
/* global __DATAPATH__, __CORRUPT__, __VERSION__ */

// The data file's path, shown in the footer.
export const DATA_PATH = __DATAPATH__;
// The notice of a data file that could not be read at start-up, or the empty string.
export const CORRUPT = __CORRUPT__;
export const VERSION = __VERSION__;
