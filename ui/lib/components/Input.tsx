import { clsx } from "clsx";
import type { InputHTMLAttributes } from "react";
import { forwardRef } from "react";

export type InputProps = InputHTMLAttributes<HTMLInputElement>;

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { className, ...rest },
  ref,
) {
  return (
    <input
      ref={ref}
      className={clsx(
        "h-9 w-full rounded-md border border-border bg-background px-3 text-sm",
        "placeholder:text-muted-foreground focus:outline-2 focus:outline-primary",
        className,
      )}
      {...rest}
    />
  );
});
