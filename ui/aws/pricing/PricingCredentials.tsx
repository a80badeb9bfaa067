// Which AWS credential set signs the pricing tool's Price List calls, and its state. Prices
// are read-only and free, so any set will do; the choice is the tool's own.
import { Loader2, LogOut } from "lucide-react";
import type { ReactNode } from "react";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { usePersistentState } from "../../lib/usePersistentState";
import { useAwsSharedCredentials } from "../credentials/AwsSharedCredentialsProvider";
import type { CredentialSet } from "../credentials/credentialSets";
import { isCredentialProblem } from "../credentials/credentialSets";
import { CredentialChooser } from "../picker/ManageCredentialsDialog";
import type { AwsKeys } from "../signer";

export const NAMESPACE = "ec2-instances";
const SIGNED_OUT = "-";
const RENEW_BEFORE_MS = 5 * 60 * 1000;
const RENEW_NOT_BEFORE_MS = 30 * 1000;

export type PricingState = "none" | "resolving" | "ready" | "error";

export interface PricingCredentials {
  credential: CredentialSet | null;
  credentials: AwsKeys | null;
  isAuthenticated: boolean;
  state: PricingState;
  error: string | null;
  reportFailure: (error: unknown) => boolean;
  reconnect: () => void;
  signOut: () => void;
  openDialog: () => void;
}

const Context = createContext<PricingCredentials | null>(null);

const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : String(error);

export function PricingCredentialsProvider({
  children,
}: {
  children: ReactNode;
}) {
  const shared = useAwsSharedCredentials();
  const [chosenId, setChosenId, , idLoaded] = usePersistentState<string>(
    "pricing-credential-id",
    "",
    NAMESPACE,
  );
  const [state, setState] = useState<PricingState>("none");
  const [credentials, setCredentials] = useState<AwsKeys | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const reconnected = useRef(false);

  // A fresh install with exactly one set uses it without asking; "-" means the user said no.
  useEffect(() => {
    if (
      idLoaded &&
      shared.loaded &&
      chosenId === "" &&
      shared.credentials.length === 1
    )
      setChosenId(shared.credentials[0].id);
  }, [idLoaded, shared.loaded, chosenId, shared.credentials, setChosenId]);

  const credential =
    chosenId && chosenId !== SIGNED_OUT ? shared.get(chosenId) : null;
  const credentialId = credential?.id ?? null;

  useEffect(() => {
    if (!credentialId) {
      setState("none");
      setCredentials(null);
      setError(null);
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const run = (fresh: boolean, silent: boolean) => {
      if (!silent) setState("resolving");
      shared
        .resolve(credentialId, { fresh })
        .then((resolved) => {
          if (!live) return;
          setCredentials(resolved.credentials);
          setError(null);
          setState("ready");
          const set = shared.get(credentialId);
          if (
            set?.kind === "sso" &&
            set.option === "cache" &&
            resolved.expiration
          ) {
            const at = Date.parse(resolved.expiration) - RENEW_BEFORE_MS;
            const delay = Math.max(RENEW_NOT_BEFORE_MS, at - Date.now());
            timer = setTimeout(() => run(true, true), delay);
          }
        })
        .catch((e: unknown) => {
          if (!live) return;
          setError(messageOf(e));
          setState("error");
        });
    };
    run(reconnected.current, false);
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
    // `shared` changes with every store update; the set and the attempt decide a resolution.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [credentialId, attempt]);

  const reportFailure = useCallback((e: unknown) => {
    if (!isCredentialProblem(e)) return false;
    setError(messageOf(e));
    setState("error");
    return true;
  }, []);

  const reconnect = useCallback(() => {
    reconnected.current = true;
    setAttempt((n) => n + 1);
  }, []);

  const signOut = useCallback(() => setChosenId(SIGNED_OUT), [setChosenId]);

  const choose = useCallback(
    (id: string) => {
      if (id === credentialId) reconnect();
      else setChosenId(id);
      setDialogOpen(false);
    },
    [credentialId, reconnect, setChosenId],
  );

  const value = useMemo<PricingCredentials>(
    () => ({
      credential,
      credentials: state === "ready" ? credentials : null,
      isAuthenticated: state === "ready" && credentials !== null,
      state,
      error,
      reportFailure,
      reconnect,
      signOut,
      openDialog: () => setDialogOpen(true),
    }),
    [credential, credentials, state, error, reportFailure, reconnect, signOut],
  );

  return (
    <Context.Provider value={value}>
      {children}
      {dialogOpen ? (
        <SignInDialog
          inUse={credentialId}
          onClose={() => setDialogOpen(false)}
          onChoose={choose}
          onStop={() => {
            signOut();
            setDialogOpen(false);
          }}
        />
      ) : null}
    </Context.Provider>
  );
}

export function usePricingCredentials(): PricingCredentials {
  const value = useContext(Context);
  if (!value)
    throw new Error(
      "usePricingCredentials must be used within a PricingCredentialsProvider",
    );
  return value;
}

function SignInDialog({
  inUse,
  onClose,
  onChoose,
  onStop,
}: {
  inUse: string | null;
  onClose: () => void;
  onChoose: (id: string) => void;
  onStop: () => void;
}) {
  const [selected, setSelected] = useState<string | null>(inUse);
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      title="Sign in for live prices"
      description="Any AWS credentials work: the Pricing API is read-only and free."
      footer={
        <Button variant="outline" onClick={onClose}>
          Close
        </Button>
      }
    >
      <p className="mb-3 text-sm text-muted-foreground">
        Pick one of your AWS accounts or add one; shared with the other AWS
        tools in this app.
      </p>
      {/* A set created in the chooser is used at once. */}
      <CredentialChooser
        value={selected}
        onChange={(id) => {
          setSelected(id);
          if (id !== inUse) onChoose(id);
        }}
      />
      {selected ? (
        <div className="mt-3 flex flex-wrap gap-2">
          {selected === inUse ? (
            <>
              <span title="These credentials sign the price calls - click to fetch fresh keys and retry">
                <Button size="sm" onClick={() => onChoose(selected)}>
                  Used for prices now (reconnect)
                </Button>
              </span>
              <Button size="sm" variant="outline" onClick={onStop}>
                Stop using live prices
              </Button>
            </>
          ) : (
            <Button size="sm" onClick={() => onChoose(selected)}>
              Use for prices
            </Button>
          )}
        </div>
      ) : null}
    </Dialog>
  );
}

// The sign-in chip of every compare pane.
export function PricingChip() {
  const pricing = usePricingCredentials();
  if (pricing.state === "none") {
    return (
      <span className="flex items-center gap-2 text-xs text-muted-foreground">
        Live prices with AWS Pricing API (free):
        <Button size="sm" variant="outline" onClick={pricing.openDialog}>
          Sign in
        </Button>
      </span>
    );
  }
  const name = pricing.credential?.name ?? "";
  if (pricing.state === "error") {
    return (
      <span
        className="flex items-center gap-2 text-xs text-rose-600 dark:text-rose-400"
        title={pricing.error ?? undefined}
      >
        {`Prices: ${name} - credentials not working`}
        <Button size="sm" variant="outline" onClick={pricing.reconnect}>
          Reconnect
        </Button>
        <Button size="sm" variant="ghost" onClick={pricing.openDialog}>
          Change
        </Button>
      </span>
    );
  }
  return (
    <span className="flex items-center gap-2 text-xs text-muted-foreground">
      Live prices - AWS Pricing API (free):
      <Button
        size="sm"
        variant="outline"
        title="The AWS credentials live prices are fetched with - click to change"
        onClick={pricing.openDialog}
      >
        {pricing.state === "resolving" ? (
          <Loader2 size={12} className="animate-spin" />
        ) : null}
        {name}
      </Button>
      <Button
        size="sm"
        variant="ghost"
        title="Sign out of live prices (the credentials stay in your AWS accounts)"
        aria-label="Sign out of live prices"
        onClick={pricing.signOut}
      >
        <LogOut size={12} />
      </Button>
    </span>
  );
}
