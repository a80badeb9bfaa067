import { useCallback, useEffect, useState } from "react";
import { Channel, errorText, invoke } from "../lib/ipc";
import { debug } from "../lib/log";
import { toast } from "../lib/toast";
import { APP_VERSION, isNewerVersion } from "./version";

export interface OfferedUpdate {
  rid?: number;
  version: string;
  date?: string | null;
  body?: string | null;
}

type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// The back end's sentence when this build checks for no updates (no endpoint or no publisher
// key): a setting, not a failure.
const NOT_CONFIGURED = "Updates are not configured";

function notConfiguredReason(error: unknown): string | null {
  const text = errorText(error);
  if (!text.startsWith(NOT_CONFIGURED)) return null;
  const reason = text.slice(NOT_CONFIGURED.length).replace(/^:\s*/, "").trim();
  return reason ? `${reason[0].toUpperCase()}${reason.slice(1)}.` : "";
}

async function check(): Promise<OfferedUpdate | null> {
  const answer = await invoke<OfferedUpdate | null>("plugin:updater|check", {});
  void debug(`update: ${JSON.stringify(answer)}`);
  return answer && typeof answer.version === "string" ? answer : null;
}

export function useUpdater() {
  const [update, setUpdate] = useState<OfferedUpdate | null>(null);
  const [checking, setChecking] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    let live = true;
    check()
      .then((found) => {
        if (live && found && isNewerVersion(found.version, APP_VERSION))
          setUpdate(found);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const checkNow = useCallback(async () => {
    setChecking(true);
    try {
      const found = await check();
      if (found && isNewerVersion(found.version, APP_VERSION)) {
        setUpdate(found);
        setDialogOpen(true);
      } else {
        toast({
          title: "No updates available",
          description: "You are already running the latest version.",
        });
      }
    } catch (error) {
      const reason = notConfiguredReason(error);
      if (reason !== null) {
        toast({
          title: "Updates are not configured",
          description: `${reason ? `${reason} ` : ""}This build does not check for updates.`,
        });
        return;
      }
      toast({
        title: "Update check failed",
        description:
          "There was an error checking for updates. Please try again later.",
        variant: "destructive",
      });
    } finally {
      setChecking(false);
    }
  }, []);

  const install = useCallback(async () => {
    if (!update) return;
    setInstalling(true);
    toast({
      title: "Installing update...",
      description: "Please wait while the update is being installed.",
    });
    let total = 0;
    let received = 0;
    const onEvent = new Channel<DownloadEvent>((message) => {
      if (message.event === "Started") {
        total = message.data.contentLength ?? 0;
        void debug(`started downloading ${total} bytes`);
      } else if (message.event === "Progress") {
        received += message.data.chunkLength;
        const percent = total > 0 ? Math.round((received / total) * 100) : 0;
        void debug(`downloaded ${received} from ${total} (${percent}%)`);
      } else if (message.event === "Finished") {
        void debug("download finished");
      }
    });
    try {
      await invoke("plugin:updater|download_and_install", {
        rid: update.rid,
        onEvent,
      });
      toast({
        title: "Update installed!",
        description:
          "The update has been installed successfully. The application will reload.",
      });
      setDialogOpen(false);
      await invoke("plugin:process|restart", {});
    } catch {
      toast({
        title: "Update installation failed",
        description:
          "There was an error installing the update. Please try again later.",
        variant: "destructive",
      });
    } finally {
      onEvent.close();
      setInstalling(false);
    }
  }, [update]);

  return {
    update,
    checking,
    checkNow,
    dialogOpen,
    setDialogOpen,
    installing,
    install,
  };
}
