// The page's keys: those of dbmplay's view that make sense on a page (quitting does not), in
// one table that both the key handler and the list of keys on the page read.
export const KeyTable = [
  { keys: ['space'], match: [' '], action: 'pause', does: 'pause and resume' },
  { keys: ['<', '>'], match: ['<', ',', '>', '.'], action: 'seek10', does: 'ten seconds back, forward (, and . too)' },
  { keys: ['left', 'right'], match: ['ArrowLeft', 'ArrowRight'], action: 'order', does: 'previous, next order of the song' },
  { keys: ['[', ']'], match: ['[', ']'], action: 'song', does: 'previous, next song of the module' },
  { keys: ['p', 'n'], match: ['p', 'n'], action: 'file', does: 'previous, next file (with several opened or dropped)' },
  { keys: ['-', '+'], match: ['-', '+', '='], action: 'volume', does: 'volume down, up by 5 %, from 0 to 100 %' },
  { keys: ['up', 'down'], match: ['ArrowUp', 'ArrowDown'], action: 'pick', does: 'pick the previous, next track (the pattern scrolls to show it)' },
  { keys: ['m'], match: ['m'], action: 'mutePicked', does: 'mute or unmute the picked track' },
  { keys: ['1 … 9', '0'], match: ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'], action: 'mute', does: 'mute or unmute tracks 1 to 10' },
  { keys: ['h', '?'], match: ['h', '?'], action: 'help', does: 'show or hide the list of keys' },
];

// {action, step} for a KeyboardEvent's key: step is -1 for the first key of a pair, +1 for the
// second (the digits give the track, 0-based); null for a key that means nothing here.
export function keyAction(key) {
  for (const entry of KeyTable) {
    const index = entry.match.indexOf(key);
    if (index < 0) continue;
    if (entry.action === 'mute') return { action: 'mute', step: index };
    // Pairs list the first key's characters before the second's.
    const half = entry.match.length / 2;
    const second = entry.keys.length === 2 && index >= half;
    return { action: entry.action, step: second ? 1 : -1 };
  }
  return null;
}
