// The poll worker: the page's poll of the board, off the page's main thread (see pollTasks in
// api.js). Each message asks for the board once; the answer goes back as a message.
import { answerPoll } from './api.js';

self.onmessage = async ({ data }) => {
  self.postMessage(await answerPoll(data));
};
