import { useEffect, useState } from "react";
import { usePathPrompt } from "../dialogs";
import { Button } from "./Button";
import { Dialog } from "./Dialog";
import { Input } from "./Input";

// Stands in for the native save dialog when the page runs without a window.
export function PathPromptHost() {
  const prompt = usePathPrompt();
  const [path, setPath] = useState("");
  useEffect(() => setPath(prompt?.defaultPath ?? ""), [prompt]);
  if (!prompt) return null;
  if (prompt.mode === "confirm") {
    const [first, ...rest] = (prompt.message ?? "").split("\n\n");
    return (
      <Dialog
        open
        onOpenChange={(open) => !open && prompt.resolve(null)}
        title={prompt.title}
        description={first}
        footer={
          <>
            <Button variant="outline" onClick={() => prompt.resolve(null)}>
              Cancel
            </Button>
            <Button autoFocus onClick={() => prompt.resolve("")}>
              {prompt.okLabel ?? "OK"}
            </Button>
          </>
        }
      >
        {rest.map((paragraph) => (
          <p key={paragraph} className="text-sm text-muted-foreground">
            {paragraph}
          </p>
        ))}
      </Dialog>
    );
  }
  const folder = prompt.mode === "folder";
  const submit = () => prompt.resolve(path.trim() === "" ? null : path.trim());
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && prompt.resolve(null)}
      title={prompt.title}
      description={
        folder
          ? "Enter the full path of the folder."
          : "Enter the full path of the file to write."
      }
      footer={
        <>
          <Button variant="outline" onClick={() => prompt.resolve(null)}>
            Cancel
          </Button>
          <Button onClick={submit} disabled={path.trim() === ""}>
            Choose
          </Button>
        </>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <label className="grid gap-1 text-sm">
          {folder ? "Folder path" : "File path"}
          <Input
            value={path}
            onChange={(e) => setPath(e.target.value)}
            autoFocus
            spellCheck={false}
          />
        </label>
      </form>
    </Dialog>
  );
}
