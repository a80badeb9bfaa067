// The page's app-wide AWS sign-in has no other door: the Access Analyzer check signs in here
// with one of the shared credential sets, and signs out again.
import { LogIn, LogOut } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Spinner } from "../../lib/components/Spinner";
import { useAwsAuth } from "../credentials/AwsAuthProvider";
import { useAwsSharedCredentials } from "../credentials/AwsSharedCredentialsProvider";
import { CredentialChooser } from "../picker/ManageCredentialsDialog";

export function AwsSignIn() {
  const auth = useAwsAuth();
  const sets = useAwsSharedCredentials();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (auth.isAuthenticated)
    return (
      <Button
        size="sm"
        variant="ghost"
        title={`Signed in as ${auth.identity?.Arn ?? "an AWS identity"}`}
        onClick={() => void auth.logout()}
      >
        <LogOut size={12} /> Sign out
      </Button>
    );

  const choose = async (id: string) => {
    setBusy(true);
    setError(null);
    try {
      const resolved = await sets.resolve(id);
      await auth.authenticate(resolved.credentials);
      setOpen(false);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <Button size="sm" variant="ghost" onClick={() => setOpen(true)}>
        <LogIn size={12} /> Sign in…
      </Button>
      {open && (
        <Dialog
          open
          onOpenChange={setOpen}
          title="Sign in to AWS"
          description="Access Analyzer checks are signed with these credentials. Nothing else in this tool reaches AWS."
        >
          <div className="flex items-center gap-2">
            <CredentialChooser
              value={null}
              onChange={(id) => void choose(id)}
            />
            {busy && <Spinner />}
          </div>
          {error && (
            <p role="alert" className="mt-2 text-sm text-red-600">
              {error}
            </p>
          )}
        </Dialog>
      )}
    </>
  );
}
