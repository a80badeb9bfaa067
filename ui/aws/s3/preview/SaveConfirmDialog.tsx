import { useCallback, useEffect, useLayoutEffect, useState } from "react";
import { Button } from "../../../lib/components/Button";
import { Dialog } from "../../../lib/components/Dialog";
import { Spinner } from "../../../lib/components/Spinner";
import { backupKey } from "./previewLogic";

// The time a backup made now is stamped with: taken when asked (`restamp`), then kept to the
// second while `running`, so the key shown is the key a save started now would use.
export function useBackupStamp(running: boolean) {
  const [stamp, setStamp] = useState(() => new Date());
  useEffect(() => {
    if (!running) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const next = () => {
      timer = setTimeout(
        () => {
          setStamp(new Date());
          next();
        },
        1000 - (Date.now() % 1000),
      );
    };
    next();
    return () => clearTimeout(timer);
  }, [running]);
  const restamp = useCallback(() => setStamp(new Date()), []);
  return { stamp, restamp };
}

export type SaveConfirmDialogProps = {
  open: boolean;
  fileName: string;
  objectKey: string;
  backup: boolean;
  onBackup: (backup: boolean) => void;
  saving: boolean;
  onCancel: () => void;
  // The backup's key when the box is ticked: the one the dialog showed when confirmed.
  onConfirm: (backupKey: string | null) => void;
};

// "Save Changes": whether to keep a backup copy, and under which key.
export function SaveConfirmDialog({
  open,
  fileName,
  objectKey,
  backup,
  onBackup,
  saving,
  onCancel,
  onConfirm,
}: SaveConfirmDialogProps) {
  // Held while the save runs: the key on screen stays the one being written.
  const { stamp, restamp } = useBackupStamp(open && backup && !saving);
  // Stamped as it opens, before it is painted.
  useLayoutEffect(() => {
    if (open) restamp();
  }, [open, restamp]);
  const key = backupKey(objectKey, stamp);
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && !saving && onCancel()}
      title="Save Changes"
      footer={
        <>
          <Button variant="outline" disabled={saving} onClick={onCancel}>
            Cancel
          </Button>
          <Button
            disabled={saving}
            onClick={() => onConfirm(backup ? key : null)}
          >
            {saving ? <Spinner size={14} /> : null} Confirm Save
          </Button>
        </>
      }
    >
      <p className="text-sm">
        Are you sure you want to save changes to {fileName}?
      </p>
      <label className="mt-3 flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={backup}
          onChange={(e) => {
            restamp();
            onBackup(e.target.checked);
          }}
        />
        Create backup copy
      </label>
      {backup ? (
        <p
          className="mt-1 break-all pl-6 text-xs text-muted-foreground"
          aria-label="Backup key"
        >
          {key}
        </p>
      ) : null}
    </Dialog>
  );
}
