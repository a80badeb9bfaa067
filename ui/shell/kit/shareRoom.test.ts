import { describe, expect, it } from "vitest";
import { shareRoom } from "./shareRoom";

describe("shareRoom", () => {
  it.each([
    // The id's 102 fits whole beside a body that would take any room: the body gets the rest.
    [
      "a short need before a long one",
      { id: 102, body: 900 },
      169,
      { id: 102, body: 67 },
    ],
    [
      "every need met, room left over",
      { id: 10, reason: 50.2 },
      100,
      { id: 10, reason: 51 },
    ],
    [
      "none fits whole: shared evenly",
      { a: 120, b: 130 },
      100,
      { a: 50, b: 50 },
    ],
    [
      "one whole, then even shares of the rest",
      { a: 30, b: 200, c: 200 },
      100,
      { a: 30, b: 35, c: 35 },
    ],
    ["no room", { id: 102 }, 0, { id: 0 }],
    ["negative room is none", { id: 102 }, -40, { id: 0 }],
    ["nothing wanted", { id: 0, body: -5 }, 100, {}],
  ])("%s", (_name, extras, room, want) => {
    const given = shareRoom(extras, room);
    expect(given).toEqual(want);
    const total = Object.values(given).reduce((s, v) => s + v, 0);
    expect(total).toBeLessThanOrEqual(Math.max(0, room));
  });
});
