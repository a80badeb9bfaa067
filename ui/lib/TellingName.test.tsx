import { render } from "@testing-library/react";
import { expect, it } from "vitest";
import { TellingName } from "./TellingName";

// Only the view is cut: what a selection copies, a screen reader reads and the tooltip shows
// is the whole name, wherever the cut keeps from.
it.each([0, 5, 20])(
  "the text and tooltip stay the whole name when kept from %i",
  (from) => {
    const name = "prod-payments-cluster-node-role";
    const { container } = render(<TellingName name={name} from={from} />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.textContent).toBe(name);
    expect(root.title).toBe(name);
  },
);
