import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { EitherChips } from "./controls";
import { FavoriteDialogs, useFavoriteWiring } from "./favorites";

type Row = { id: string };
const ROWS: Row[] = [{ id: "a" }, { id: "b" }];

function Harness({
  save,
  remove,
}: {
  save: (rows: Row[]) => Promise<void>;
  remove: (rows: Row[]) => Promise<void>;
}) {
  const starred = new Set(["a"]);
  const fav = useFavoriteWiring<Row>(starred, save);
  return (
    <>
      {ROWS.map((r) => (
        <button key={r.id} type="button" onClick={() => fav.star(r)}>
          {`star ${r.id}`}
        </button>
      ))}
      <button type="button" onClick={() => fav.setBulkOpen(true)}>
        bulk
      </button>
      <output data-testid="busy">{fav.busyRow ?? ""}</output>
      <FavoriteDialogs
        wiring={fav}
        save={save}
        remove={remove}
        title="Thing"
        favorite={() => undefined}
        fields={(r) => [{ label: "ID", value: r.id }]}
        noun="things"
        where="here"
        shown={ROWS}
        shownStarred={ROWS.filter((r) => starred.has(r.id))}
      />
    </>
  );
}

const deferred = () => {
  let resolve = () => {};
  let reject = (_: unknown) => {};
  const promise = new Promise<void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
};

describe("favourite wiring", () => {
  it("saves an unstarred row once, ignores stars while it runs, and opens a starred one for editing", async () => {
    const pending = deferred();
    const save = vi.fn(() => pending.promise);
    render(<Harness save={save} remove={vi.fn()} />);
    fireEvent.click(screen.getByText("star b"));
    fireEvent.click(screen.getByText("star b"));
    expect(save).toHaveBeenCalledTimes(1);
    expect(save).toHaveBeenCalledWith([{ id: "b" }]);
    expect(screen.getByTestId("busy").textContent).toBe("b");
    await act(async () => {
      pending.resolve();
      await pending.promise;
    });
    expect(screen.getByTestId("busy").textContent).toBe("");
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByText("star a"));
    expect(screen.getByRole("dialog", { name: /Edit favorite/ })).toBeTruthy();
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("keeps the edit dialog open when its action fails and closes it when it succeeds", async () => {
    const save = vi
      .fn<(rows: Row[]) => Promise<void>>()
      .mockRejectedValueOnce(new Error("denied"))
      .mockResolvedValueOnce(undefined);
    render(<Harness save={save} remove={vi.fn()} />);
    fireEvent.click(screen.getByText("star a"));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /Update details/ }));
    });
    expect(screen.getByRole("dialog", { name: /Edit favorite/ })).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /Update details/ }));
    });
    expect(save).toHaveBeenNthCalledWith(2, [{ id: "a" }]);
    expect(screen.queryByRole("dialog", { name: /Edit favorite/ })).toBeNull();
  });

  it("removes from the bulk dialog only the shown rows that are starred", async () => {
    const remove = vi.fn(() => Promise.resolve());
    render(<Harness save={vi.fn()} remove={remove} />);
    fireEvent.click(screen.getByText("bulk"));
    const dialog = screen.getByRole("dialog");
    await act(async () => {
      fireEvent.click(
        Array.from(dialog.querySelectorAll("button")).find((b) =>
          /Remove/.test(b.textContent ?? ""),
        )!,
      );
    });
    expect(remove).toHaveBeenCalledWith([{ id: "a" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

function Chips() {
  const [left, setLeft] = useState(true);
  const [right, setRight] = useState(false);
  return (
    <EitherChips
      first={{ label: "Left", tone: "sky", count: 1, on: left, set: setLeft }}
      second={{
        label: "Right",
        tone: "violet",
        count: 1,
        on: right,
        set: setRight,
      }}
    />
  );
}

describe("EitherChips", () => {
  it("turns the other chip off when one is turned on, and a chip off by itself", () => {
    render(<Chips />);
    const chip = (name: string) =>
      screen.getByRole("button", { name: new RegExp(`^${name}`) });
    fireEvent.click(chip("Right"));
    expect(chip("Right").getAttribute("aria-pressed")).toBe("true");
    expect(chip("Left").getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(chip("Right"));
    expect(chip("Right").getAttribute("aria-pressed")).toBe("false");
    expect(chip("Left").getAttribute("aria-pressed")).toBe("false");
  });
});
