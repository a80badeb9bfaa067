import type { ObjectRow } from "./model";
import type { ObjectActionsOptions } from "./useObjectActions";
import type { DownloadResult } from "./service";

export type ActionDialog =
  | { kind: "createFolder" }
  | { kind: "delete"; row: ObjectRow }
  | { kind: "deleteMany"; keys: string[] }
  | { kind: "move"; rows: ObjectRow[] }
  | { kind: "clone"; row: ObjectRow }
  | { kind: "rename"; row: ObjectRow }
  | { kind: "presign"; row: ObjectRow }
  | { kind: "versions"; row: ObjectRow };

export type ObjectDialogsProps = {
  dialog: ActionDialog;
  onClose: () => void;
  options: ObjectActionsOptions;
  downloadTo: (
    key: string,
    path: string,
    size: number,
    versionId: string | null,
  ) => Promise<DownloadResult>;
};

export function ObjectDialogs(props: ObjectDialogsProps) {
  void props;
  return null;
}
