import { useEffect, useRef, useState } from "react";
import { AlertCircle, CheckCircle2, Loader2 } from "lucide-react";
import type { ConnectionInput, ConnectionView, ImportCandidate } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import { useRequestScope } from "../lib/requestScope";
import { useCloudDataStore, useSessionStore } from "../lib/sessionStore";
import { toast } from "../lib/toastStore";
import { Button, CloseButton } from "../ui/Button";
import { Modal } from "../ui/Modal";
import {
  duplicatesText,
  errMessage,
  findDuplicates,
  importPlan,
  importDoneText,
  type Duplicate,
  type DuplicateChoice,
} from "./shared/format";
import { CodeBoxes, EMPTY_CODE } from "./shared/pieces";

export const POLL_MS = 3000;
const DONE_MS = 1800;

type Step = "code" | "confirming" | "importing" | "done" | "error";

export interface DeviceVerificationProps {
  verificationId: string;
  email: string;
  password: string;
  userId: string;
  userEmail: string;
  userName: string;
  userAvatar: string | null;
  discordAvatar: string | null;
  discordLinked: boolean;
  existingConnections: readonly ConnectionView[];
  onClose: () => void;
  /** After the sign-in is done; `imported` tells whether any connection was there to import. */
  onSuccess: (imported: boolean) => void;
}

const CHOICES: ReadonlyArray<{ value: DuplicateChoice; label: string }> = [
  { value: "skip", label: "Omitir" },
  { value: "replace", label: "Reemplazar" },
  { value: "add", label: "Añadir como nueva" },
];

export function DeviceVerificationDialog(props: DeviceVerificationProps) {
  const { verificationId, userEmail, onClose } = props;
  const [digits, setDigits] = useState<string[]>([...EMPTY_CODE]);
  const [step, setStep] = useState<Step>("code");
  const [error, setError] = useState("");
  const [duplicates, setDuplicates] = useState<Duplicate[]>([]);
  const [fresh, setFresh] = useState<ImportCandidate[]>([]);
  const [polling, setPolling] = useState(true);
  const [running, setRunning] = useState(false);
  const [imported, setImported] = useState(false);
  // One scope per verification: a poll or a confirmation answered after the
  // dialog closed changes nothing in it.
  const scope = useRequestScope(verificationId);
  // Read by answers that arrive after polling was turned off.
  const pollingOn = useRef(true);
  const timer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });

  const stopTimer = () => {
    if (timer.current !== undefined) clearInterval(timer.current);
    timer.current = undefined;
  };

  // The import runs on when the dialog was closed meanwhile: the device is signed in either way.
  const importList = async (list: ConnectionInput[]) => {
    setStep("importing");
    setRunning(true);
    const { saveConnection } = useConnectionStore.getState();
    let saved = 0;
    for (const input of list) {
      try {
        await saveConnection(input);
        saved += 1;
      } catch {
        // A connection that cannot be saved only lowers the count.
      }
    }
    toast(importDoneText(list.length, saved), "success");
    setImported(list.length > 0);
    setRunning(false);
    setStep("done");
    setTimeout(() => {
      latest.current.onSuccess(list.length > 0);
      latest.current.onClose();
    }, DONE_MS);
  };

  const confirm = async (code: string) => {
    pollingOn.current = false;
    setPolling(false);
    stopTimer();
    setStep("confirming");
    setError("");
    setDuplicates([]);
    const p = latest.current;
    const request = scope.begin("confirm");
    try {
      // The device is signed in once this answers, and the imports are saved,
      // whether or not the dialog is still open.
      const candidates = await request.invokeToEnd("tessarond_desktop_confirm", {
        verificationId: p.verificationId,
        code,
        email: p.email,
        password: p.password,
        userId: p.userId,
        userEmail: p.userEmail,
        userName: p.userName,
        userAvatar: p.userAvatar ?? null,
        discordAvatar: p.discordAvatar ?? null,
        discordLinked: p.discordLinked ?? false,
      });
      const found = findDuplicates(Array.isArray(candidates) ? candidates : [], p.existingConnections);
      void useSessionStore.getState().initFromSession();
      void useCloudDataStore.getState().init();
      if (found.duplicates.length > 0) {
        setFresh(found.fresh);
        setDuplicates(found.duplicates);
        setStep("importing");
      } else {
        await importList(importPlan(found.fresh, []));
      }
    } catch (e) {
      const text = errMessage(e);
      if (text === "__PENDING__") {
        pollingOn.current = true;
        setPolling(true);
        setStep("code");
      } else {
        setError(text);
        setStep("error");
      }
    }
  };
  const confirmRef = useRef(confirm);
  useEffect(() => {
    confirmRef.current = confirm;
  });

  useEffect(() => {
    if (!polling || step !== "code") return;
    const tick = async () => {
      let answer: string;
      try {
        answer = await scope.begin("poll").invoke("tessarond_desktop_poll", { verificationId });
      } catch {
        return;
      }
      if (!pollingOn.current) return;
      if (answer === "approved") {
        void confirmRef.current("");
      } else if (answer !== "pending") {
        pollingOn.current = false;
        setPolling(false);
        stopTimer();
        setError(answer);
        setStep("error");
      }
    };
    timer.current = setInterval(() => void tick(), POLL_MS);
    return stopTimer;
  }, [scope, polling, step, verificationId]);

  const retry = () => {
    setError("");
    setDigits([...EMPTY_CODE]);
    pollingOn.current = true;
    setPolling(true);
    setStep("code");
  };

  const choose = (i: number, choice: DuplicateChoice) =>
    setDuplicates((list) => list.map((d, j) => (j === i ? { ...d, choice } : d)));

  const code = digits.join("");
  const showDuplicates = duplicates.length > 0 && step === "importing";

  return (
    <Modal
      open
      onClose={onClose}
      labelledBy="device-verification-title"
      layer="dialog"
      box="plain"
      className="w-[420px] max-w-[calc(100vw-32px)]"
    >
      <div className="mb-3 flex items-center justify-between">
        <h2 id="device-verification-title" className="text-[14px] font-semibold text-text-primary">
          Verificación del dispositivo
        </h2>
        <CloseButton size="plain" onClick={onClose} />
      </div>
      <div data-testid="verification-step" data-step={step} className="text-[12px] text-text-secondary">
        {step === "code" && (
          <div className="space-y-3">
            <p>
              Hemos enviado un código de 6 dígitos a <strong className="text-text-primary">{userEmail}</strong>. También
              puedes hacer clic en el botón del correo para confiar en este dispositivo automáticamente.
            </p>
            <p className="flex items-center gap-2 text-text-muted">
              <Loader2 size={12} className="animate-spin" /> Esperando aprobación vía email...
            </p>
            <CodeBoxes digits={digits} onChange={setDigits} pasteWhole autoFocus />
            <Button variant="primary" className="w-full" disabled={!/^\d{6}$/.test(code)} onClick={() => void confirm(code)}>
              Verificar código
            </Button>
            <p className="text-center text-[11px] text-text-muted">El código expira en 15 minutos</p>
          </div>
        )}
        {step === "confirming" && (
          <p className="flex items-center gap-2 py-4">
            <Loader2 size={14} className="animate-spin" /> Verificando código y obteniendo bases de datos...
          </p>
        )}
        {showDuplicates && (
          <div className="space-y-2">
            <p className="font-medium text-text-primary">{duplicatesText(duplicates.length)}</p>
            <p>Elige qué hacer con cada una:</p>
            <ul className="space-y-1.5">
              {duplicates.map((d, i) => (
                <li key={i} data-testid="duplicate-row" className="flex items-center gap-2 rounded border border-bg-border p-2">
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-text-primary">{d.candidate.name}</p>
                    <p className="truncate font-mono text-[11px] text-text-muted">
                      {d.candidate.host}:{d.candidate.port}
                    </p>
                  </div>
                  <select
                    aria-label={`Acción para ${d.candidate.name}`}
                    value={d.choice}
                    disabled={running}
                    onChange={(e) => choose(i, e.target.value as DuplicateChoice)}
                    className="rounded border border-bg-border bg-bg-tertiary px-1.5 py-1 text-[11px] text-text-primary"
                  >
                    {CHOICES.map((c) => (
                      <option key={c.value} value={c.value}>
                        {c.label}
                      </option>
                    ))}
                  </select>
                </li>
              ))}
            </ul>
            {!running && (
              <Button variant="primary" className="w-full" onClick={() => void importList(importPlan(fresh, duplicates))}>
                Confirmar e importar
              </Button>
            )}
          </div>
        )}
        {step === "importing" && duplicates.length === 0 && (
          <p className="flex items-center gap-2 py-4">
            <Loader2 size={14} className="animate-spin" /> Importando conexiones...
          </p>
        )}
        {step === "done" && (
          <div className="flex flex-col items-center gap-1 py-4 text-center">
            <CheckCircle2 size={28} className="text-accent-green" />
            <p className="font-medium text-text-primary">¡Listo! Dispositivo verificado</p>
            {imported && <p>Las conexiones ya aparecen en el sidebar</p>}
          </div>
        )}
        {step === "error" && (
          <div className="flex flex-col items-center gap-2 py-2 text-center">
            <AlertCircle size={28} className="text-accent-red" />
            <p className="font-medium text-text-primary">Error de verificación</p>
            <p data-testid="verification-error" className="whitespace-pre-wrap text-accent-red">
              {error}
            </p>
            <Button variant="secondary" onClick={retry}>
              Intentar de nuevo
            </Button>
          </div>
        )}
      </div>
    </Modal>
  );
}
