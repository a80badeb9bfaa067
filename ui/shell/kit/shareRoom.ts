// Spare width of a row handed to the columns whose content needs more than they have, by key:
// the extra pixels each column gets. Needs that fit whole are met first, the smallest first,
// so one long text that is cut in any case (a message body) does not leave a shorter one (its
// id) cut beside it; what is left then is shared evenly by the rest, none past its need.
export function shareRoom(
  extras: Readonly<Record<string, number>>,
  room: number,
): Record<string, number> {
  const given: Record<string, number> = {};
  const wanting = Object.entries(extras)
    .filter(([, extra]) => extra > 0)
    .sort(([, a], [, b]) => a - b);
  let left = Math.max(0, Math.floor(room));
  let whole = 0;
  for (; whole < wanting.length; whole++) {
    const [key, extra] = wanting[whole];
    const need = Math.ceil(extra);
    if (need > left) break;
    given[key] = need;
    left -= need;
  }
  const rest = wanting.slice(whole);
  rest.forEach(([key, extra], i) => {
    const share = Math.min(
      Math.ceil(extra),
      Math.floor(left / (rest.length - i)),
    );
    given[key] = share;
    left -= share;
  });
  return given;
}
