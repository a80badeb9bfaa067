import { fireEvent, render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { AwsErrorCard } from "./AwsErrorCard";

it("shows the description and opens only the detail rows that have a value", () => {
  render(
    <AwsErrorCard
      error={
        new Error(
          "User: arn:aws:iam::1:user/bob is not authorized to perform: sqs:ListQueues",
        )
      }
    />,
  );
  expect(screen.getByText("Permission Denied")).toBeTruthy();
  expect(
    screen.getByText("You don't have permission to perform: sqs:ListQueues"),
  ).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Show Details" }));
  expect(screen.getAllByRole("term").map((t) => t.textContent)).toEqual([
    "User:",
    "Missing Permission:",
    "Service:",
  ]);
  expect(screen.getByRole("button", { name: "Hide Details" })).toBeTruthy();
});

it("has no details button when there is nothing to detail or details are off", () => {
  const { rerender } = render(<AwsErrorCard error="plain failure" />);
  expect(screen.queryByRole("button")).toBeNull();
  rerender(
    <AwsErrorCard
      error="User: arn:x is not authorized to perform: s3:Get"
      showDetails={false}
    />,
  );
  expect(screen.queryByRole("button")).toBeNull();
});
